// A client of certificate authorities that speak ACME (RFC 8555): the account of a key, orders,
// authorizations and their HTTP-01 challenges, finalization with a certificate request and the
// download of the issued chain. Every request after the directory is a JWS signed with the
// account key, and carries a nonce that the server gave; a nonce that the server refuses is
// replaced and the request sent again.
//
//   acme::Client client(http, directory_url, account_key);
//   TRY(client.Register(context, {"mailto:admin@example.org"}));
//   acme::Order order = TRY(client.NewOrder(context, {"hub.example.org"}));
//
// This module touches no file and no port of its own: answering a challenge is the caller's.

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/crypto/private_key.h"
#include "base/duration.h"
#include "base/result.h"
#include "net/http/client/client.h"
#include "value/record.h"

namespace velmor::acme {

// Marks the failures that the server reported with a problem document or an unexpected status.
inline constexpr ErrorKind kErrProblem{"acme problem"};

inline constexpr std::string_view kChallengeHttp01 = "http-01";

// The server's problem document (RFC 7807), attached to its kErrProblem errors. The text of such
// an error reads "Response code of <status> from <method> <url>: <type>: <detail>".
struct Problem {
  std::string type;  // "urn:ietf:params:acme:error:badNonce"
  std::string detail;
  int64_t status = 0;

  static constexpr auto kFields =
      Fields(Field("type", &Problem::type), Field("detail", &Problem::detail),
             Field("status", &Problem::status));
};
struct ProblemDetail : ErrorDetail {
  explicit ProblemDetail(Problem reported) : problem(std::move(reported)) {}
  Problem problem;
};

struct Identifier {
  std::string type = "dns";
  std::string value;

  static constexpr auto kFields =
      Fields(Field("type", &Identifier::type), Field("value", &Identifier::value));
};

struct Challenge {
  std::string type;
  std::string url;
  std::string status;
  std::string token;

  static constexpr auto kFields =
      Fields(Field("type", &Challenge::type), Field("url", &Challenge::url),
             Field("status", &Challenge::status), Field("token", &Challenge::token));
};

struct Authorization {
  std::string url;  // Not on the wire: where it was fetched.
  Identifier identifier;
  std::string status;
  std::vector<Challenge> challenges;

  static constexpr auto kFields = Fields(Field("identifier", &Authorization::identifier),
                                         Field("status", &Authorization::status),
                                         Field("challenges", &Authorization::challenges));
};

struct Order {
  std::string url;  // Not on the wire: the order's own address.
  std::string status;
  std::vector<Identifier> identifiers;
  std::vector<std::string> authorizations;
  std::string finalize;
  std::string certificate;

  static constexpr auto kFields =
      Fields(Field("status", &Order::status), Field("identifiers", &Order::identifiers),
             Field("authorizations", &Order::authorizations), Field("finalize", &Order::finalize),
             Field("certificate", &Order::certificate));
};

struct Account {
  std::string url;  // Not on the wire: the key's account, which signs every later request.
  std::string status;

  static constexpr auto kFields = Fields(Field("status", &Account::status));
};

struct ClientOptions {
  // Between two looks at an authorization or order that is not done, unless the server asks for
  // another wait by "Retry-After".
  Duration poll_interval = std::chrono::seconds(1);
  // Times that a request goes out again after the server refused its nonce.
  int nonce_retries = 5;
};

// Safe to share between threads; requests take turns only for the nonce.
class Client {
 public:
  // The key must be RSA or on the curve P-256. `http` decides whom to trust.
  Client(http::Client http, std::string directory_url, crypto::PrivateKey account_key,
         ClientOptions options = {});

  // The account of the key, without creating one. Fails with kErrNotFound when there is none.
  Result<Account> LookUpAccount(const Context& context);
  // Creates the account of the key, agreeing to the terms of service, or finds the one it has.
  Result<Account> Register(const Context& context, const std::vector<std::string>& contacts);

  Result<Order> NewOrder(const Context& context, const std::vector<std::string>& domains);
  Result<Authorization> GetAuthorization(const Context& context, const std::string& url);

  // The token with the thumbprint of the account key (RFC 8555 section 8.1).
  Result<std::string> KeyAuthorization(std::string_view token) const;

  // Tells the server that the challenge may be checked.
  Status Accept(const Context& context, const Challenge& challenge);

  // Looks at the authorization until it is valid. Fails when it becomes anything but pending or
  // valid, with the problem of its challenge when there is one.
  Result<Authorization> WaitAuthorization(const Context& context, const std::string& url);

  // Sends the certificate request (DER) and waits until the order is valid, with its certificate.
  Result<Order> Finalize(const Context& context, const Order& order, std::string_view request);

  // The issued certificate and its chain, leaf first, each in DER.
  Result<std::vector<std::string>> FetchCertificate(const Context& context, const std::string& url);

 private:
  struct Directory {
    std::string new_nonce;
    std::string new_account;
    std::string new_order;

    static constexpr auto kFields = Fields(Field("newNonce", &Directory::new_nonce),
                                           Field("newAccount", &Directory::new_account),
                                           Field("newOrder", &Directory::new_order));
  };

  Result<Directory> GetDirectory(const Context& context);
  Result<std::string> TakeNonce(const Context& context);
  void KeepNonce(const http::Reply& reply);
  Result<std::string> Sign(std::string_view url, std::optional<std::string_view> payload,
                           std::string_view nonce, bool with_key);
  // A signed POST; an absent payload is a POST-as-GET. With `with_key`, the request names the key
  // itself instead of the account. Statuses from 400 on are errors.
  Result<http::Reply> Post(const Context& context, const std::string& url,
                           std::optional<std::string_view> payload, bool with_key = false,
                           std::string_view accept = {});
  Result<Account> PostAccount(const Context& context, std::string_view payload);
  Status Pause(const Context& context, const http::Reply& reply) const;

  http::Client http_;
  std::string directory_url_;
  crypto::PrivateKey account_key_;
  ClientOptions options_;

  std::mutex mutex_;
  std::optional<Directory> directory_;
  std::vector<std::string> nonces_;
  std::string account_url_;
};

}  // namespace velmor::acme
