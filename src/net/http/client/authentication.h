// Answering a server's Basic (RFC 7617) or Digest (RFC 7616) challenge: a transport that sends a
// request without credentials first and, when the server answers 401, once more with them.
//
//   const http::Transport transport("admin", password, http::ClientTransport::Of(client));
//   http::StreamedReply reply = TRY(transport.RoundTrip(context, {.url = snapshot_uri}));
//
// Nothing is kept between requests, so each request that needs credentials is sent twice.

#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "net/http/client/client.h"

namespace velmor::http {

inline constexpr ErrorKind kErrNilTransport{"transport is nil"};
inline constexpr ErrorKind kErrBadChallenge{"challenge is bad"};
inline constexpr ErrorKind kErrAlgNotImplemented{"alg not implemented"};

// What sends one request and gives the head of its reply. Any thread may call it.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual Result<StreamedReply> RoundTrip(const Context& context,
                                          const ClientRequest& request) const = 0;
};

// Sends through a client, which keeps the connections.
class ClientTransport final : public RoundTripper {
 public:
  explicit ClientTransport(Client client) : client_(std::move(client)) {}
  static std::shared_ptr<const RoundTripper> Of(Client client) {
    return std::make_shared<ClientTransport>(std::move(client));
  }

  Result<StreamedReply> RoundTrip(const Context& context,
                                  const ClientRequest& request) const override {
    return client_.Send(context, request);
  }

 private:
  Client client_;
};

// The bare tokens and the name=value parameters of one scheme in a "WWW-Authenticate" value.
struct Directives {
  // Every scheme of the value, under its lower-case name. Reading stops at the first character that
  // is no part of a token, a quoted text, "=", "," or a blank; what came before still counts.
  // Quoted texts keep their escape pairs, and parameter names their letter case.
  static std::map<std::string, Directives, std::less<>> Parse(std::string_view header);

  std::vector<std::string> tokens;
  std::map<std::string, std::string, std::less<>> params;
};

// One challenge that a 401 answer offers.
struct Challenge {
  // Reads a value that begins with "Basic" or "Digest", so written. Fails with kErrBadChallenge.
  static Result<Challenge> Parse(std::string_view value);

  std::string scheme;  // "Basic" or "Digest".
  std::string realm, domain, nonce, opaque, stale;
  std::string algorithm = "MD5";
  std::string qop;  // "auth" when offered beside others, else the first option.
};

// The "Authorization" value that answers a Digest challenge for a request of `method` to `uri`, the
// target as the request line carries it. An empty client nonce is drawn at random. Fails with
// kErrAlgNotImplemented for algorithms but "MD5" and "SHA-256" and qualities but "auth" and none,
// and when the user name holds a line break.
Result<std::string> AnswerDigest(const Challenge& challenge, std::string_view username,
                                 std::string_view password, std::string_view method,
                                 std::string_view uri, std::string_view client_nonce = {});

// A transport that answers Basic and Digest challenges with one user's credentials. It holds no
// mutable state: any thread may use it when its inner transport allows.
class Transport final : public RoundTripper {
 public:
  Transport(std::string username, std::string password, std::shared_ptr<const RoundTripper> inner)
      : username_(std::move(username)), password_(std::move(password)), inner_(std::move(inner)) {}

  // Fails with the inner transport's errors, kErrNilTransport without one, kErrBadChallenge
  // (with the 401 answer dropped) when a challenge offers neither scheme, and
  // kErrAlgNotImplemented. A 401 without any challenge, and whatever the second send gives, is the
  // result as it came.
  Result<StreamedReply> RoundTrip(const Context& context,
                                  const ClientRequest& request) const override;

 private:
  std::string username_;
  std::string password_;
  std::shared_ptr<const RoundTripper> inner_;
};

}  // namespace velmor::http
