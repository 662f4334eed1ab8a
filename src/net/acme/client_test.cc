/*
 * Runs the ACME client against a small authority that the test serves over HTTP, and checks both
 * what the client returns and what it signed. The authority records the protected header of each
 * signed request before it decides on the answer, so a test can read afterwards which key, account
 * and nonce a request named, even one that was refused. Its changing state is shared by the
 * server's handler and the test under one mutex. The tests register before they order, since an
 * order is signed in the name of the account.
 */
#include "net/acme/client.h"

#include <gmock/gmock.h>

#include <mutex>
#include <set>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::acme {
namespace {

using testing::HasSubstr;

std::string Text(const Value& value) {
  const std::string* text = value.IfText();
  return text != nullptr ? *text : std::string();
}

// An authority that knows no account until one is created, refuses the nonce of the first request,
// and answers an order with the status it is given.
class StandInAuthority {
 public:
  // With the default of 201 an order gets no special answer and falls through to the final 404.
  explicit StandInAuthority(int order_status = 201) : order_status_(order_status) {}

  std::string DirectoryUrl() const { return server_.Url("/dir"); }

  // The protected headers of the signed requests, in order.
  std::vector<Value> Headers() {
    const std::lock_guard lock(mutex_);
    return headers_;
  }

 private:
  // Takes the mutex itself, so a caller must not hold it. Each reply, the directory's included,
  // carries a new nonce: "nonce-1", then "nonce-2".
  http::Response Reply(int status, std::string body) {
    http::Response response = http::ContentResponse("application/json", std::move(body), status);
    const std::lock_guard lock(mutex_);
    response.headers.Set("Replay-Nonce", fmt::format("nonce-{}", ++nonces_));
    return response;
  }

  Result<http::Response> Answer(http::Request& request) {
    const std::string url = server_.Url();
    if (request.Path() == "/dir") {
      return Reply(200, fmt::format(R"({{"newNonce":"{0}/nonce","newAccount":"{0}/account",)"
                                    R"("newOrder":"{0}/order"}})",
                                    url));
    }
    // A request for a nonce has no signed body, so it is answered before the parsing and leaves
    // nothing in headers_.
    if (request.method == "HEAD") return Reply(200, "");
    const Value body = TRY(json::Parse(TRY(request.ReadBody())));
    const Value header =
        TRY(json::Parse(TRY(DecodeBase64(Text(body["protected"]), kBase64UrlUnpadded))));
    const std::string payload = TRY(DecodeBase64(Text(body["payload"]), kBase64UrlUnpadded));
    bool refuse = false;
    bool created = false;
    {
      // The decisions are kept in locals because Reply locks the same mutex and would deadlock
      // inside this block.
      const std::lock_guard lock(mutex_);
      headers_.push_back(header);
      // The header was added just above, so a size of 1 means the first signed request, which
      // alone is refused.
      refuse = refused_.insert(Text(header["nonce"])).second && headers_.size() == 1;
      // Read before a registration sets the flag: whether an account existed when this request
      // came.
      created = created_;
      if (request.Path() == "/account" && !Contains(payload, "onlyReturnExisting")) {
        created_ = true;
      }
    }
    if (refuse) {
      return Reply(400, R"({"type":"urn:ietf:params:acme:error:badNonce","detail":"stale"})");
    }
    if (request.Path() == "/account") {
      if (Contains(payload, "onlyReturnExisting") && !created) {
        return Reply(400, R"({"type":"urn:ietf:params:acme:error:accountDoesNotExist",)"
                          R"("detail":"no account for this key"})");
      }
      http::Response response = Reply(201, R"({"status":"valid"})");
      response.headers.Set("Location", url + "/account/7");
      return response;
    }
    if (request.Path() == "/order" && order_status_ != 201) {
      return Reply(order_status_, R"({"type":"urn:ietf:params:acme:error:rateLimited",)"
                                  R"("detail":"Service busy; retry later"})");
    }
    return Reply(404, R"({"type":"urn:ietf:params:acme:error:malformed","detail":"unknown"})");
  }

  int order_status_;
  std::mutex mutex_;
  int nonces_ = 0;
  bool created_ = false;
  std::set<std::string> refused_;
  std::vector<Value> headers_;
  // Declared last, so that it starts after the members that Answer uses and is destroyed before
  // them.
  http::TestServer server_{[this](http::Request& request) { return Answer(request); }};
};

TEST(AcmeClientTest, ReplacesARefusedNonceAndLooksUpBeforeItRegisters) {
  StandInAuthority authority;
  const crypto::PrivateKey key = MUST(crypto::PrivateKey::GenerateEcP256());
  Client client(http::Client(), authority.DirectoryUrl(), key);

  // This one call sends two signed requests: the first is refused for its nonce, the second learns
  // that there is no account.
  const Result<Account> missing = client.LookUpAccount(Context());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kErrNotFound));
  const Account account = MUST(client.Register(Context(), {"mailto:admin@example.org"}));
  // Dropping the 4 characters of "/dir" leaves the server's base address.
  EXPECT_EQ(account.url,
            authority.DirectoryUrl().substr(0, authority.DirectoryUrl().size() - 4) + "/account/7");
  EXPECT_TRUE(MUST(client.LookUpAccount(Context())).url.ends_with("/account/7"));

  const std::vector<Value> headers = authority.Headers();
  // The refused look-up, its repetition, the registration and the second look-up.
  ASSERT_EQ(headers.size(), 4u);
  // The refused request went out again with another nonce, as did every later one.
  EXPECT_NE(headers[0]["nonce"], headers[1]["nonce"]);
  for (const Value& header : headers) {
    EXPECT_EQ(Text(header["alg"]), "ES256");
    EXPECT_EQ(Text(header["jwk"]["kty"]), "EC");
    EXPECT_TRUE(header["kid"].IsNull());
  }

  // Orders name the account instead of the key.
  EXPECT_FALSE(client.NewOrder(Context(), {"hub.example.org"}));
  // The order failed with a 404, but its header had been recorded by then.
  const Value order = authority.Headers().back();
  EXPECT_TRUE(Text(order["kid"]).ends_with("/account/7"));
  EXPECT_TRUE(order["jwk"].IsNull());

  // The key authorization carries the thumbprint of the key's JWK.
  EXPECT_EQ(MUST(client.KeyAuthorization("tok")),
            "tok." + EncodeBase64(crypto::Digest(crypto::Hash::kSha256, MUST(key.PublicJwk())),
                                  kBase64UrlUnpadded));
}

TEST(AcmeClientTest, AProblemTellsTheStatusAndTheServersWords) {
  StandInAuthority authority(503);
  Client client(http::Client(), authority.DirectoryUrl(),
                MUST(crypto::PrivateKey::GenerateRsa(2048)));
  // Registration also uses up the one refused nonce, so the order below meets only the 503.
  MUST(client.Register(Context(), {}));
  const Result<Order> order = client.NewOrder(Context(), {"hub.example.org"});
  ASSERT_FALSE(order);
  EXPECT_TRUE(order.error().Is(kErrProblem));
  EXPECT_THAT(order.error().Text(), HasSubstr("Response code of 503 from POST "));
  EXPECT_THAT(order.error().Text(), HasSubstr("rateLimited: Service busy; retry later"));
  // The body of the problem has no "status" member, so this number must come from the response
  // itself.
  EXPECT_EQ(order.error().As<ProblemDetail>()->problem.status, 503);
}

}  // namespace
}  // namespace velmor::acme
