/*
 * Runs the client side of the ACME protocol, from the directory to the certificate chain. Apart
 * from reading the directory and fetching nonces, requests go through Post(), which takes a nonce,
 * signs with Sign() and tries again when the nonce is refused. Register() or LookUpAccount() has
 * to succeed first, because it stores the account URL that later requests are signed with; then
 * come NewOrder(), Accept() and WaitAuthorization(), Finalize() and FetchCertificate(). The mutex
 * guards the cached directory, the spare nonces and the account URL, and is not held during
 * network calls.
 */
#include "net/acme/client.h"

#include "base/crypto/digest.h"
#include "base/crypto/pem.h"
#include "base/encoding.h"
#include "base/numbers.h"
#include "value/json.h"

namespace velmor::acme {
namespace {

constexpr std::string_view kJoseType = "application/jose+json";
constexpr std::string_view kChainType = "application/pem-certificate-chain";
constexpr std::string_view kBadNonce = "urn:ietf:params:acme:error:badNonce";
constexpr std::string_view kAccountDoesNotExist = "urn:ietf:params:acme:error:accountDoesNotExist";
constexpr int kFirstError = 400;
// A server that asks for longer waits than this is asked again after this.
constexpr Duration kLongestPause = std::chrono::minutes(1);

std::string Segment(std::string_view bytes) { return EncodeBase64(bytes, kBase64UrlUnpadded); }

// Makes a usable error even when the body is no problem document: a 502 with an HTML page gives
// status 502 and the page as detail. The text is built before the problem is moved into the error.
Error ProblemError(std::string_view method, const std::string& url, const http::Reply& reply) {
  Problem problem = json::Decode<Problem>(reply.body).value_or(Problem{});
  if (problem.status == 0) problem.status = reply.status;
  if (problem.type.empty() && problem.detail.empty()) problem.detail = reply.body;
  std::string text = fmt::format("Response code of {} from {} {}: {}: {}", reply.status, method,
                                 url, problem.type, problem.detail);
  return Error(kErrProblem, std::move(text)).With(ProblemDetail(std::move(problem)));
}

bool IsProblem(const Error& error, std::string_view type) {
  const ProblemDetail* detail = error.As<ProblemDetail>();
  return detail != nullptr && detail->problem.type == type;
}

template <typename T>
Result<T> DecodeReply(const http::Reply& reply, std::string_view what) {
  return TRY(json::Decode<T>(reply.body), "failed to read the {}", what);
}

struct ChallengeError {
  std::optional<Problem> error;
  static constexpr auto kFields = Fields(Field("error", &ChallengeError::error));
};
// Reads an authorization reply a second time, just for the errors of its challenges, so that
// WaitAuthorization() can say why it failed.
struct AuthorizationErrors {
  std::vector<ChallengeError> challenges;
  static constexpr auto kFields = Fields(Field("challenges", &AuthorizationErrors::challenges));
};

// Register() leaves the agreement at true, so registering accepts the server's terms. Without
// contacts the payload is just {"termsOfServiceAgreed":true}.
struct NewAccount {
  std::vector<std::string> contact;
  bool terms_of_service_agreed = true;
  static constexpr auto kFields =
      Fields(Field("contact", &NewAccount::contact).OmitEmpty(),
             Field("termsOfServiceAgreed", &NewAccount::terms_of_service_agreed));
};
struct NewOrderRequest {
  std::vector<Identifier> identifiers;
  static constexpr auto kFields = Fields(Field("identifiers", &NewOrderRequest::identifiers));
};
struct FinalizeRequest {
  std::string csr;
  static constexpr auto kFields = Fields(Field("csr", &FinalizeRequest::csr));
};

}  // namespace

Client::Client(http::Client http, std::string directory_url, crypto::PrivateKey account_key,
               ClientOptions options)
    : http_(std::move(http)),
      directory_url_(std::move(directory_url)),
      account_key_(std::move(account_key)),
      options_(options) {}

// Fetched once, then answered from the copy. Two first calls at the same time may both fetch, and
// the later result stays. A failed or incomplete directory is not kept, so the next call asks
// again.
Result<Client::Directory> Client::GetDirectory(const Context& context) {
  {
    const std::lock_guard lock(mutex_);
    if (directory_) return *directory_;
  }
  const http::Reply reply = TRY(http_.Fetch(context, {.url = directory_url_}));
  if (!reply.IsSuccess()) return ProblemError("GET", directory_url_, reply);
  Directory directory = TRY(DecodeReply<Directory>(reply, "directory"));
  if (directory.new_nonce.empty() || directory.new_account.empty() || directory.new_order.empty()) {
    return Errorf("the directory at {} lacks newNonce, newAccount or newOrder", directory_url_);
  }
  const std::lock_guard lock(mutex_);
  directory_ = directory;
  return directory;
}

void Client::KeepNonce(const http::Reply& reply) {
  const std::string_view nonce = reply.headers.Get("Replay-Nonce");
  if (nonce.empty()) return;
  const std::lock_guard lock(mutex_);
  nonces_.emplace_back(nonce);
}

// A nonce works once, so it is removed as it is handed out, newest first. Only an empty store
// costs a HEAD request, whose nonce goes straight to the caller.
Result<std::string> Client::TakeNonce(const Context& context) {
  {
    const std::lock_guard lock(mutex_);
    if (!nonces_.empty()) {
      std::string nonce = std::move(nonces_.back());
      nonces_.pop_back();
      return nonce;
    }
  }
  const Directory directory = TRY(GetDirectory(context));
  const http::Reply reply =
      TRY(http_.Fetch(context, {.method = "HEAD", .url = directory.new_nonce}));
  if (!reply.IsSuccess()) return ProblemError("HEAD", directory.new_nonce, reply);
  const std::string_view nonce = reply.headers.Get("Replay-Nonce");
  if (nonce.empty()) return Errorf("HEAD {}: no Replay-Nonce", directory.new_nonce);
  return std::string(nonce);
}

// Builds the signed JSON body. A missing payload is ACME's way to read a resource by POST and
// gives an empty string, whereas "{}" gives "e30". With with_key the public key itself goes into
// the header, for requests made before the account URL is known; otherwise that URL stands for it.
Result<std::string> Client::Sign(std::string_view url, std::optional<std::string_view> payload,
                                 std::string_view nonce, bool with_key) {
  std::string account;
  if (!with_key) {
    const std::lock_guard lock(mutex_);
    account = account_url_;
    if (account.empty()) return Error("no account: register or look it up first");
  }
  const std::string header = fmt::format(
      R"({{"alg":{},{},"nonce":{},"url":{}}})", json::EncodeText(TRY(account_key_.JwsAlgorithm())),
      with_key ? fmt::format(R"("jwk":{})", TRY(account_key_.PublicJwk()))
               : fmt::format(R"("kid":{})", json::EncodeText(account)),
      json::EncodeText(nonce), json::EncodeText(url));
  const std::string protected_header = Segment(header);
  const std::string encoded_payload = payload ? Segment(*payload) : std::string();
  // The signature covers these exact encoded strings, so the same ones must be sent.
  const std::string signature =
      Segment(TRY(account_key_.SignJws(protected_header + "." + encoded_payload)));
  return fmt::format(R"({{"protected":"{}","payload":"{}","signature":"{}"}})", protected_header,
                     encoded_payload, signature);
}

// With nonce_retries at 2 a request goes out at most three times, and only a refused nonce leads
// to another try; other errors return at once. Each try is signed anew, since the nonce is part of
// the signed header.
Result<http::Reply> Client::Post(const Context& context, const std::string& url,
                                 std::optional<std::string_view> payload, bool with_key,
                                 std::string_view accept) {
  for (int attempt = 0;; ++attempt) {
    const std::string nonce = TRY(TakeNonce(context));
    std::string body = TRY(Sign(url, payload, nonce, with_key));
    // Redirects are not followed because the signed header names this URL, and another address
    // would not match it.
    http::ClientRequest request{
        .method = "POST", .url = url, .body = std::move(body), .follow_redirects = false};
    request.headers.Set("Content-Type", kJoseType);
    if (!accept.empty()) request.headers.Set("Accept", accept);
    http::Reply reply = TRY(http_.Fetch(context, request));
    // This comes before the status check, since error replies carry nonces too and the next try
    // takes the newest one.
    KeepNonce(reply);
    if (reply.status < kFirstError) return reply;
    Error problem = ProblemError("POST", url, reply);
    // The server refuses some good nonces as well; the reply brought a fresh one.
    if (!IsProblem(problem, kBadNonce) || attempt >= options_.nonce_retries) return problem;
  }
}

// The account's address comes in the Location header. It is kept as the kid of later requests, so
// a reply without it is an error.
Result<Account> Client::PostAccount(const Context& context, std::string_view payload) {
  const Directory directory = TRY(GetDirectory(context));
  const http::Reply reply = TRY(Post(context, directory.new_account, payload, /*with_key=*/true));
  Account account = TRY(DecodeReply<Account>(reply, "account"));
  account.url = std::string(reply.headers.Get("Location"));
  if (account.url.empty()) return Error("the server named no account");
  const std::lock_guard lock(mutex_);
  account_url_ = account.url;
  return account;
}

Result<Account> Client::LookUpAccount(const Context& context) {
  Result<Account> account = PostAccount(context, R"({"onlyReturnExisting":true})");
  // An unknown account becomes kErrNotFound, so a caller can tell it from other failures and go on
  // to Register().
  if (!account && IsProblem(account.error(), kAccountDoesNotExist)) {
    return account.error().WithKind(kErrNotFound);
  }
  return account;
}

Result<Account> Client::Register(const Context& context, const std::vector<std::string>& contacts) {
  return PostAccount(context, TRY(json::Encode(NewAccount{.contact = contacts})));
}

Result<Order> Client::NewOrder(const Context& context, const std::vector<std::string>& domains) {
  NewOrderRequest asked;
  for (const std::string& domain : domains) asked.identifiers.push_back({.value = domain});
  const Directory directory = TRY(GetDirectory(context));
  const http::Reply reply = TRY(Post(context, directory.new_order, TRY(json::Encode(asked))));
  Order order = TRY(DecodeReply<Order>(reply, "order"));
  // This may stay empty; Finalize() needs it only when it has to wait for the order.
  order.url = std::string(reply.headers.Get("Location"));
  return order;
}

Result<Authorization> Client::GetAuthorization(const Context& context, const std::string& url) {
  Authorization authorization =
      TRY(DecodeReply<Authorization>(TRY(Post(context, url, std::nullopt)), "authorization"));
  authorization.url = url;
  return authorization;
}

// The hash is taken over the text of the public key's JWK, so the order of its members and its
// spacing count. The 32 bytes of SHA-256 become 43 characters after the dot.
Result<std::string> Client::KeyAuthorization(std::string_view token) const {
  const std::string thumbprint =
      Segment(crypto::Digest(crypto::Hash::kSha256, TRY(account_key_.PublicJwk())));
  return fmt::format("{}.{}", token, thumbprint);
}

// Tells the server to start checking, so the answer to the challenge must be in place already. The
// outcome shows in WaitAuthorization().
Status Client::Accept(const Context& context, const Challenge& challenge) {
  TRY(Post(context, challenge.url, "{}"));
  return {};
}

// Retry-After counts only as whole seconds: "5" waits 5 seconds, "300" is cut to 60, and a date or
// a negative number falls back to poll_interval.
Status Client::Pause(const Context& context, const http::Reply& reply) const {
  Duration pause = options_.poll_interval;
  if (const Result<int64_t> seconds = ParseInt<int64_t>(reply.headers.Get("Retry-After"));
      seconds && *seconds >= 0) {
    pause = std::min<Duration>(std::chrono::seconds(*seconds), kLongestPause);
  }
  return context.Sleep(pause);
}

// Polls until a final status, a failed request or a canceled context; it has no limit of its own.
// A status other than pending, processing and valid, such as "expired", counts as failure.
Result<Authorization> Client::WaitAuthorization(const Context& context, const std::string& url) {
  while (true) {
    const http::Reply reply = TRY(Post(context, url, std::nullopt));
    Authorization authorization = TRY(DecodeReply<Authorization>(reply, "authorization"));
    authorization.url = url;
    if (authorization.status == "valid") return authorization;
    if (authorization.status != "pending" && authorization.status != "processing") {
      const AuthorizationErrors errors =
          json::Decode<AuthorizationErrors>(reply.body).value_or(AuthorizationErrors{});
      for (const ChallengeError& challenge : errors.challenges) {
        if (challenge.error) {
          return Error(kErrProblem,
                       fmt::format("authorization {} is {}: {}: {}", url, authorization.status,
                                   challenge.error->type, challenge.error->detail))
              .With(ProblemDetail(*challenge.error));
        }
      }
      return Errorf(kErrProblem, "authorization {} is {}", url, authorization.status);
    }
    TRY(Pause(context, reply));
  }
}

Result<Order> Client::Finalize(const Context& context, const Order& order,
                               std::string_view request) {
  http::Reply reply =
      TRY(Post(context, order.finalize, TRY(json::Encode(FinalizeRequest{Segment(request)}))));
  while (true) {
    Order current = TRY(DecodeReply<Order>(reply, "order"));
    current.url = order.url;
    // A valid order that names no certificate yet is polled again, as its URL is what the caller
    // needs next.
    if (current.status == "valid" && !current.certificate.empty()) return current;
    if (current.status == "invalid") return Errorf(kErrProblem, "order {} is invalid", order.url);
    // Checked after the final states, so an order settled by the first reply needs no URL.
    if (order.url.empty()) return Error("the server named no order to wait for");
    TRY(Pause(context, reply));
    reply = TRY(Post(context, order.url, std::nullopt));
  }
}

Result<std::vector<std::string>> Client::FetchCertificate(const Context& context,
                                                          const std::string& url) {
  const http::Reply reply = TRY(Post(context, url, std::nullopt, false, kChainType));
  std::vector<std::string> chain;
  // Blocks stay in the server's order, which in ACME starts with the issued certificate and goes
  // on to its issuers; other block types are skipped.
  for (crypto::PemBlock& block : crypto::DecodePem(reply.body)) {
    if (block.type == "CERTIFICATE") chain.push_back(std::move(block.bytes));
  }
  if (chain.empty()) return Errorf("{} holds no certificate", url);
  return chain;
}

}  // namespace velmor::acme
