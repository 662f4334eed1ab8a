// SOAP 1.2 over HTTP as ONVIF devices speak it: an envelope with a WS-Security UsernameToken
// (PasswordDigest) when credentials are set, posted with one shared client, and the reply read
// into a tree of values (value/xml).

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/time.h"
#include "value/value.h"

namespace velmor::onvif {

inline constexpr std::string_view kSoapNamespace = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view kDeviceNamespace = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view kMediaNamespace = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr std::string_view kSchemaNamespace = "http://www.onvif.org/ver10/schema";

// Told of each request, reply and reply body, for a TRACE line. The video manager installs one
// at its start, before the first request; nothing is told without one.
using TraceHook = std::function<void(std::string_view line)>;
void SetTraceHook(TraceHook hook);

using Namespaces = std::vector<std::pair<std::string_view, std::string_view>>;

struct SoapRequest {
  std::string action;  // The action URI; none when empty.
  std::string body;    // XML, with the inserted texts escaped.
  Namespaces namespaces;
  std::string user;  // No security header without one.
  std::string password;
  Duration offset{};  // The device's clock minus the local one.
};

// The security header's parts, from a nonce of 16 bytes and the time of the token.
struct UsernameToken {
  std::string nonce;    // Base64.
  std::string created;  // UTC, to the second: "2024-05-01T13:45:07Z".
  std::string digest;   // Base64 of SHA-1 over the raw nonce, `created` and the password.
};
UsernameToken MakeUsernameToken(std::string_view nonce, const Time& created,
                                std::string_view password);

// The envelope as it goes out, with white space between tags removed and other runs of it made
// one blank. `now` and `nonce` are the moment and the 16 bytes of the token.
std::string BuildEnvelope(const SoapRequest& request, const Time& now, std::string_view nonce);

// Removes the white space between ">" and "<", and makes every other run of it one blank.
std::string CompactXml(std::string_view text);

// Posts the request to `address` and reads the reply. Fails with the URL's error, the client's
// (5 seconds for the whole exchange), the status line for a reply without body, the reader's
// error, or for a SOAP fault with its reason and detail: "Sender not authorized: ...".
Result<Value> SendRequest(const Context& context, std::string_view address,
                          const SoapRequest& request);

// The parsed body of a reply; a SOAP fault fails with its reason and detail, as SendRequest().
Result<Value> ReadReply(std::string_view body);

}  // namespace velmor::onvif
