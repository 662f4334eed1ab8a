// The HTTP requests of components and of the automation daemons: retries, Basic and Digest
// challenges and dumps, on connections that the whole process shares.
//
//   web::Request request{.method = "POST", .url = url, .bearer_token = token, .retries = 2};
//   TRY(request.SetJsonBody(message));
//   const http::Reply reply = TRY(web::Fetch(context, request));

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "net/http/client/client.h"
#include "value/json.h"

namespace velmor::web {

// Whose certificate a server may present.
enum class Trust {
  kSystemRoots,
  kPlatformCertificate,  // For the hub's own managers.
  kAnybody,
};

// For a server that a setting names: one on this host is a manager of the hub, whatever its port.
Trust TrustFor(std::string_view url);

struct Login {
  std::string username;  // Empty for none.
  std::string password;

  // Sends Basic credentials unasked, and answers no challenge. Otherwise the first 401 is answered
  // with Basic or Digest authorization, as it asks.
  bool preemptive = false;
};

struct FixedProxy {
  std::string url;  // Empty for none.
  std::string username;
  std::string password;
};

// Is handed each attempt's request or reply in its wire form; a failure ends the exchange.
struct Dump {
  std::function<Status(std::string_view bytes)> write;
  bool with_body = false;
};

// Told before each repetition what the attempt came to, and how many repetitions are left, the
// coming one included.
using RetryListener = std::function<void(const Result<http::ReplyHead>& attempt, int retries_left)>;

struct Request {
  // Makes `value` the only one of `name`, in whatever letter case the others were given.
  void SetHeader(std::string name, std::string value);
  void AddHeader(std::string name, std::string value);

  // The first value under exactly that name, or "".
  std::string GetHeader(std::string_view name) const;

  // Sets no content type. A failure leaves the body as it was.
  template <typename T>
  Status SetJsonBody(const T& content) {
    body = TRY(json::Encode(content));
    return {};
  }

  std::string method = "GET";
  std::string url;
  // For an address that grants access by itself, such as one that a service hands out for an
  // upload: errors then name its scheme and host alone.
  bool secret_url = false;

  // Names are kept as given, and go out in their canonical form.
  std::multimap<std::string, std::string, std::less<>> headers;

  // A stream that has been read and cannot be reopened prevents retries and the answer to a
  // challenge: the outcome of the attempt is then the outcome of the exchange.
  http::RequestBody body;

  Login login;
  std::string bearer_token;  // Replaces pre-emptive credentials and an "Authorization" header.

  Trust trust = Trust::kSystemRoots;

  // The fixed proxy, if there is one, else the chooser, else the one that the environment names.
  FixedProxy fixed_proxy;
  std::optional<http::ProxyChooser> proxy;

  // How often a failed exchange, or one that ends with 408, 429 or 500 and above, is repeated.
  int retries = 0;
  Duration retry_delay = 100ms;
  RetryListener on_retry;

  // For all attempts, the pauses between them and the reading of the body. Zero or less is none.
  Duration timeout = 10s;

  bool follow_redirects = true;
  // kSameHostSecure for a service whose secret travels in a header of its own.
  http::RedirectPolicy redirects = http::RedirectPolicy::kAny;

  // In place of the bound of a reply body, http::kDefaultReplyLimit; a longer one fails with
  // kErrTooLarge.
  std::optional<size_t> reply_limit;

  // Credentials are masked. A dump with its body holds the body in memory.
  Dump request_dump;
  Dump reply_dump;
};

// Gives the last reply, whatever its status. May be called from any thread.
Result<http::StreamedReply> Send(const Context& context, const Request& request);

// Sends, and reads the whole body.
Result<http::Reply> Fetch(const Context& context, const Request& request);

}  // namespace velmor::web
