#include "services/admin/federation/main_coordinator.h"

#include <gmock/gmock.h>

#include <mutex>
#include <thread>

#include "base/text.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "services/admin/federation/main_coordinator_proxy.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::string_view kHubId = "hub-7";
constexpr std::string_view kListAnswer = R"({"code":200,"message":"success","response":["a"]})";

// The limit of a client that is meant to give up on a reply that does not come. It leaves a busy
// machine time for the login and the head of a reply that does come.
constexpr Duration kShortTimeout = std::chrono::seconds(1);

struct Forwarded {
  std::string user;  // Whose session the request came under; empty for none.
  std::string method;
  std::string target;
  std::string content_type;
  size_t body_size = 0;
  std::string body_head;
};

// A main coordinator that knows a few passwords and, as older ones did, may not read "encpwd".
// "/api/login" opens a session named after the user; everything else needs one, and echoes the
// request.
class MainCoordinator {
 public:
  explicit MainCoordinator(bool reads_sealed = true)
      : server_(
            [this, reads_sealed](http::Request& request) { return Answer(request, reads_sealed); },
            http::TestServer::kTls) {}

  std::string Host() const { return server_.Address(); }
  std::vector<LoginRequest> Logins() {
    const std::lock_guard lock(mutex_);
    return logins_;
  }
  std::vector<Forwarded> Requests() {
    const std::lock_guard lock(mutex_);
    return forwarded_;
  }
  // Forgets every session, as a restart does.
  void Restart() {
    const std::lock_guard lock(mutex_);
    ++generation_;
  }

 private:
  static http::Response Envelope(int code, std::string_view message) {
    return http::ContentResponse(
        "application/json; charset=utf-8",
        fmt::format(R"({{"code":{},"message":"{}","response":[{{"firstName":"F"}}]}})", code,
                    message));
  }

  Result<http::Response> Answer(http::Request& request, bool reads_sealed) {
    const std::string body = TRY(request.ReadBody());
    const std::lock_guard lock(mutex_);
    if (request.Path() == "/api/login") {
      const LoginRequest login = TRY(json::Decode<LoginRequest>(body));
      logins_.push_back(login);
      std::string password = login.password;
      if (!login.encrypted_password.empty()) {
        if (!reads_sealed) return Envelope(400, "bad request");
        password = TRY(installation::DecryptWebLoginPassword(login.encrypted_password));
      }
      const std::map<std::string, std::string> known = {
          {"kim", "kim-pass1"}, {"lee", "lee-pass1"}, {std::string(kHubId), "hub-pass"}};
      const auto found = known.find(login.user_name);
      if (found == known.end() || found->second != password) return Envelope(401, "fail to login");
      http::Response response = Envelope(200, "success");
      response.headers.Add("Set-Cookie",
                           fmt::format("main={}.{}; Path=/", login.user_name, generation_));
      return response;
    }
    if (request.Path() == "/api/introspect") {
      return http::ContentResponse("application/json",
                                   body.find("good-token") != std::string::npos
                                       ? R"({"code":200,"response":{"active":true,"user":"kim"}})"
                                       : R"({"code":200,"message":"success"})");
    }
    const std::string cookie(request.headers.Get("Cookie"));
    const Halves session = Cut(TrimPrefix(cookie, "main="), ".");
    const std::string_view user = session.before;
    if (cookie.empty() || session.after != std::to_string(generation_)) {
      return Envelope(401, "Not logged in");
    }
    forwarded_.push_back({.user = std::string(user),
                          .method = request.method,
                          .target = request.Target(),
                          .content_type = std::string(request.headers.Get("Content-Type")),
                          .body_size = body.size(),
                          .body_head = body.substr(0, 16)});
    if (request.Path() == "/api/listLocalModels" || request.Path() == "/api/listModels") {
      return http::ContentResponse(
          "application/json",
          R"({"code":200,"message":"success","response":[{"name":"people","size":3,)"
          R"("date":"d","version":2,"deployed":true}]})");
    }
    if (request.Path() == "/api/file") return http::ContentResponse("image/png", "PNG bytes", 201);
    if (request.Path() == "/api/slowFile") {
      return http::StreamResponse("application/octet-stream", [](http::BodyWriter& out) -> Status {
        TRY(out.Write("first "));
        TRY(out.Flush());
        // The rest of the body comes only after the forwarding client's limit has passed.
        std::this_thread::sleep_for(kShortTimeout + std::chrono::milliseconds(200));
        return out.Write("last");
      });
    }
    if (request.Path() == "/api/bareList") {
      return http::ContentResponse("application/json", "[1, 2, 3]");
    }
    if (request.Path() == "/api/largeList") {
      // Past the bound of what a peer's reply may hold in memory.
      return http::StreamResponse("application/json", [](http::BodyWriter& out) -> Status {
        TRY(out.Write(R"({"code":200,"message":"success","response":[)"));
        const std::string rows(1 << 20, '0');
        for (int row = 0; row < 20; ++row)
          TRY(out.Write(fmt::format("{}\"{}\"", row ? "," : "", rows)));
        return out.Write("]}");
      });
    }
    if (request.Path() == "/api/trickledList") {
      return http::StreamResponse(
          "application/json", [context = request.GetContext()](http::BodyWriter& out) -> Status {
            for (const char byte : std::string_view(kListAnswer)) {
              TRY(out.Write(std::string(1, byte)));
              TRY(out.Flush());
              TRY(context.Sleep(std::chrono::milliseconds(100)));
            }
            return {};
          });
    }
    return http::ContentResponse("application/json", std::string(kListAnswer));
  }

  std::mutex mutex_;
  std::vector<LoginRequest> logins_;
  std::vector<Forwarded> forwarded_;
  int generation_ = 0;
  http::TestServer server_;
};

MainCoordinatorClient Client(std::string password = "hub-pass",
                             Duration timeout = std::chrono::seconds(10)) {
  return MainCoordinatorClient(
      {.trust = {.loopback_certificate = http::TestServer::Identity().certificate},
       .timeout = timeout},
      [password]() -> Result<LoginRequest> {
        return LoginRequest{.user_name = std::string(kHubId),
                            .password = password,
                            .velmor_version = "6.2",
                            .vss_id = std::string(kHubId)};
      });
}

// A node whose routes all answer through the main coordinator; those below "/api/own/" are a
// user's own. Its callers name themselves in the header "User"; without it nobody is signed in.
class Node {
 public:
  Node(MainCoordinatorClient& client, std::string host)
      : access_{.authenticated_user =
                    [](http::Request& request, std::optional<SessionKind>) {
                      const std::string user(request.headers.Get("User"));
                      return user.empty() ? std::nullopt
                                          : std::optional(SignedInUser{.user_id = user});
                    }},
        server_([this, &client, host](http::Request& request) -> Result<http::Response> {
          const ForwardScope scope = request.Path().starts_with("/api/own/")
                                         ? ForwardScope::kUser
                                         : ForwardScope::kOrganization;
          if (std::optional<http::Response> answered =
                  ProxyMainCoordinator(request, client, access_, host, scope)) {
            return std::move(*answered);
          }
          return http::TextResponse("answered here");
        }) {}

  // Without `declared`, the body goes chunked, of no stated length.
  http::Reply Send(std::string_view user, std::string method, std::string_view target,
                   std::string body = {}, bool declared = true) {
    http::ClientRequest request{.method = std::move(method), .url = server_.Url(target)};
    if (!user.empty()) request.headers.Set("User", user);
    if (!body.empty()) {
      request.headers.Set("Content-Type", "application/octet-stream");
      request.body = declared ? http::RequestBody(std::move(body))
                              : http::RequestBody::Once(std::make_unique<StringReader>(body));
    }
    // Room for the large answers that a main coordinator may pass on.
    return MUST(http::Client({.reply_limit = 64 << 20}).Fetch({}, request));
  }

 private:
  Access access_;
  http::TestServer server_;
};

TEST(MainCoordinatorTest, AHostWithoutSchemeGetsHttpsAlsoWithAPort) {
  const struct {
    std::string_view host;
    std::string_view url;
  } cases[] = {{"main.example", "https://main.example"},
               {"main.example:8443", "https://main.example:8443"},
               {"127.0.0.1:8443", "https://127.0.0.1:8443"},
               {"http://main.example", "http://main.example"},
               {"[::1]:9", "https://[::1]:9"}};
  for (const auto& [host, url] : cases) {
    EXPECT_EQ(MUST(EnsureURLSchemeOrHTTPS(host)), url) << host;
  }
  EXPECT_FALSE(EnsureURLSchemeOrHTTPS("main.example:port"));
}

TEST(MainCoordinatorTest, SendsThePasswordSealedAndInClearOnlyWhenAsked) {
  const installation::TestInstallation installation;
  for (const bool reads_sealed : {true, false}) {
    MainCoordinator main(reads_sealed);
    MainCoordinatorClient client = Client();
    const MainCoordinatorClient::UserLogin login = MUST(client.LoginMainCoordinator(
        {}, main.Host(), {.user_name = "kim", .password = "kim-pass1"}));
    EXPECT_EQ(login.answer.response.at(0).first_name, "F");
    const std::vector<LoginRequest> bodies = main.Logins();
    ASSERT_EQ(bodies.size(), reads_sealed ? 1u : 2u);
    EXPECT_EQ(bodies[0].password, "");
    EXPECT_NE(bodies[0].encrypted_password, "");
    if (!reads_sealed) {
      EXPECT_EQ(bodies[1].password, "kim-pass1");
      EXPECT_EQ(bodies[1].encrypted_password, "");
    }
  }
  MainCoordinator main;
  MainCoordinatorClient client = Client();
  const Result<MainCoordinatorClient::UserLogin> wrong =
      client.LoginMainCoordinator({}, main.Host(), {.user_name = "kim", .password = "wrong"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), main.Host() + " login response error, 401");
}

TEST(MainCoordinatorTest, EachUserKeepsTheIdentityOfItsOwnLoginAndTheRestGoAsTheHub) {
  const installation::TestInstallation installation;
  MainCoordinator main;
  MainCoordinatorClient client = Client();
  Node node(client, main.Host());
  for (const std::string_view user : {"kim", "lee"}) {
    MainCoordinatorClient::UserLogin login = MUST(client.LoginMainCoordinator(
        {}, main.Host(),
        {.user_name = std::string(user), .password = std::string(user) + "-pass1"}));
    client.KeepUserSession(fmt::format("local-{}", user), std::move(login.session));
  }

  // The later login of lee leaves kim's requests as kim's; a local user goes as the hub, which
  // logs in when the main coordinator first says that nobody is logged in.
  for (const std::string_view user : {"local-kim", "local-lee", "local-ann", "local-kim"}) {
    const http::Reply reply = node.Send(user, "POST", "/api/listFiles?page=2", "payload");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kListAnswer);
    EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
  }
  const std::vector<Forwarded> seen = main.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].user, "kim");
  EXPECT_EQ(seen[1].user, "lee");
  EXPECT_EQ(seen[2].user, kHubId);
  EXPECT_EQ(seen[3].user, "kim");
  for (const Forwarded& request : seen) {
    EXPECT_EQ(request.target, "/api/listFiles");
    EXPECT_EQ(request.content_type, "application/octet-stream");
    EXPECT_EQ(request.body_head, "payload");
  }
  EXPECT_EQ(main.Logins().back().vss_id, std::optional<std::string>(std::string(kHubId)));
  EXPECT_EQ(main.Logins().back().velmor_version, std::optional<std::string>("6.2"));

  // A user's own files never go as the hub: a user without a session there is refused there, and
  // the hub does not log in for it.
  const size_t logins = main.Logins().size();
  for (const std::string_view user : {"local-ann", "local-bo"}) {
    const http::Reply own = node.Send(user, "POST", "/api/own/listFile", "{}");
    EXPECT_THAT(own.body, HasSubstr(R"({"code":401,"message":"Not logged in")")) << user;
  }
  EXPECT_EQ(main.Requests().size(), 4u);
  EXPECT_EQ(main.Logins().size(), logins);
  EXPECT_EQ(node.Send("local-kim", "POST", "/api/own/listFile", "{}").status, 200);
  EXPECT_EQ(main.Requests().back().user, "kim");

  // After a restart there the hub logs in again and sends a large body a second time, whole; a
  // user's lost session is that user's to renew, so the refusal goes back to the user.
  main.Restart();
  const std::string large(3 << 20, 'x');
  EXPECT_EQ(node.Send("local-ann", "PUT", "/api/upload", large).status, 200);
  ASSERT_EQ(main.Requests().size(), 6u);
  EXPECT_EQ(main.Requests().back().body_size, large.size());
  const http::Reply lost = node.Send("local-kim", "GET", "/api/listFiles");
  EXPECT_THAT(lost.body, HasSubstr("Not logged in"));
  EXPECT_EQ(main.Requests().size(), 6u);

  // At logout lee's session goes, and lee's requests do not fall back to the hub's.
  client.ForgetUserSession("local-lee");
  EXPECT_THAT(node.Send("local-lee", "GET", "/api/listFiles").body, HasSubstr("Not logged in"));
  EXPECT_EQ(main.Requests().size(), 6u);

  // Other replies pass as they come.
  const http::Reply file = node.Send("local-ann", "GET", "/api/file");
  EXPECT_EQ(file.status, 201);
  EXPECT_EQ(file.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(file.body, "PNG bytes");

  // A body whose length the client did not declare goes on whole as well, and again after the hub
  // has had to log in anew.
  for (const std::string& body : {std::string("small"), large}) {
    EXPECT_EQ(node.Send("local-ann", "PUT", "/api/upload", body, false).status, 200);
    EXPECT_EQ(main.Requests().back().body_size, body.size());
  }
  main.Restart();
  EXPECT_EQ(node.Send("local-ann", "PUT", "/api/upload", large, false).status, 200);
  EXPECT_EQ(main.Requests().back().body_size, large.size());
}

TEST(MainCoordinatorTest, OnlySignedInRequestsAreForwardedAndFailuresAreTheNodesEnvelope) {
  const installation::TestInstallation installation;
  MainCoordinator main;
  MainCoordinatorClient client = Client();
  {
    Node alone(client, "");
    EXPECT_EQ(alone.Send("local-ann", "GET", "/api/listFiles").body, "answered here");
  }
  Node node(client, main.Host());
  const http::Reply stranger = node.Send("", "GET", "/api/listFiles");
  EXPECT_THAT(stranger.body, HasSubstr(R"({"code":401,)"));
  EXPECT_THAT(stranger.body, HasSubstr(R"("message":"Not logged in")"));
  EXPECT_TRUE(main.Requests().empty());

  // The hub's own password no longer works there: the login's failure is the reply.
  MainCoordinatorClient locked_out = Client("old-pass");
  Node refused(locked_out, main.Host());
  const http::Reply failed = refused.Send("local-ann", "GET", "/api/listFiles");
  EXPECT_EQ(failed.status, 200);
  EXPECT_THAT(failed.body, HasSubstr(R"({"code":500,)"));
  EXPECT_THAT(failed.body, HasSubstr(R"("message":"internal server error")"));

  // An answer in JSON that is no envelope is none; one past the bound of a peer's reply goes on
  // whole, as it comes.
  const http::Reply bare = node.Send("local-ann", "POST", "/api/bareList", "{}");
  EXPECT_EQ(bare.status, 200);
  EXPECT_THAT(bare.body, HasSubstr(R"({"code":500,)"));
  EXPECT_THAT(bare.body, HasSubstr(R"("message":"internal server error")"));
  const http::Reply large = node.Send("local-ann", "POST", "/api/largeList", "{}");
  EXPECT_EQ(large.status, 200);
  EXPECT_GT(large.body.size(), 20u << 20);
  EXPECT_TRUE(large.body.starts_with(R"({"code":200,"message":"success","response":["0)"));
  EXPECT_TRUE(large.body.ends_with(R"(0"]})"));
}

TEST(MainCoordinatorTest, ModelListsTokensAndTimeOuts) {
  const installation::TestInstallation installation;
  MainCoordinator main;
  MainCoordinatorClient client = Client();
  const std::vector<ModelItem> models =
      MUST(client.ListMainCoordLocalModelFiles({}, main.Host(), true));
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].name, "people");
  EXPECT_EQ(models[0].version, 2);
  EXPECT_EQ(main.Logins().size(), 1u);

  // A main coordinator that answers its failure in the envelope has no list to give: its models
  // are not known, where an empty list would say that it has none.
  const http::TestServer failing(
      [](http::Request&) -> Result<http::Response> {
        return http::ContentResponse(
            "application/json",
            R"({"code":500,"message":"internal server error","response":null})");
      },
      http::TestServer::kTls);
  const Result<std::vector<ModelItem>> unknown =
      client.ListMainCoordLocalModelFiles({}, failing.Address(), true);
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Text(), HasSubstr("500 internal server error"));

  EXPECT_OK(client.MainHubIntrospectToken({}, main.Host(), "good-token"));
  const Status inactive = client.MainHubIntrospectToken({}, main.Host(), "other");
  ASSERT_FALSE(inactive);
  EXPECT_TRUE(inactive.error().Is(kErrInvalidToken));
  EXPECT_EQ(client.MainHubIntrospectToken({}, "", "good-token").error().Text(),
            "main hub not specified");

  const http::TestServer silent(
      // It answers only once the client has given up, or the test is over.
      [](http::Request& request) -> Result<http::Response> {
        request.GetContext().Wait();
        return http::EmptyResponse();
      },
      http::TestServer::kTls);
  MainCoordinatorClient impatient(
      {.trust = {.loopback_certificate = http::TestServer::Identity().certificate},
       .timeout = std::chrono::milliseconds(50)},
      [] { return LoginRequest{.user_name = "x", .password = "y"}; });
  const Result<std::vector<ModelItem>> late =
      impatient.ListMainCoordLocalModelFiles({}, silent.Address(), true);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(kErrMainCoordUnreachable));
  EXPECT_EQ(late.error().Text(), silent.Address() + " is unreachable");

  // Forwarding waits that long for the head of the reply, and no longer: the body of a download
  // then takes what it takes.
  MainCoordinatorClient hasty = Client("hub-pass", kShortTimeout);
  Node node(hasty, main.Host());
  const http::Reply download = node.Send("local-ann", "GET", "/api/slowFile");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, "first last");
  // An answer in JSON, which is looked at before it goes on, comes within that time too, however
  // its bytes trickle.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_THAT(node.Send("local-ann", "GET", "/api/trickledList").body,
              HasSubstr(R"("message":"internal server error")"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kShortTimeout + std::chrono::seconds(2));
  Node stuck(hasty, silent.Address());
  EXPECT_THAT(stuck.Send("local-ann", "GET", "/api/listFiles").body,
              HasSubstr(R"("message":"internal server error")"));
}

}  // namespace
}  // namespace velmor::admin

namespace velmor::admin {
namespace {

TEST(ForwardedClientTest, ANodesClientIsCountedByItsHostAsADirectOneIs) {
  const installation::TestInstallation installation;
  // The name under which a node's client is paced and logged.
  const auto named = [](std::string_view client) {
    http::Headers headers;
    EXPECT_OK(NameForwardedClient(headers, client));
    const http::Handler handler = [](http::Request& request) -> Result<http::Response> {
      return http::ContentResponse("text/plain", ForwardedClient(request));
    };
    return http::Call(handler, {.headers = headers}).body;
  };
  // A host of an IPv6 network may take any address of it.
  EXPECT_EQ(named("2001:db8::1"), named("2001:db8::ffff:2"));
  EXPECT_NE(named("2001:db8::1"), named("2001:db8:0:1::1"));
  EXPECT_EQ(named("10.0.0.1"), "10.0.0.1 through 127.0.0.1");
  // A dual-stack listener names an IPv4 client in its mapped form: the same host, and not one
  // network with every other IPv4 client.
  EXPECT_EQ(named("::ffff:10.0.0.1"), named("10.0.0.1"));
  EXPECT_NE(named("::ffff:10.0.0.1"), named("::ffff:10.0.0.2"));
  // Without the node's token the name counts for nothing.
  const http::Handler handler = [](http::Request& request) -> Result<http::Response> {
    return http::ContentResponse("text/plain", ForwardedClient(request));
  };
  EXPECT_EQ(
      http::Call(handler, {.headers = {{std::string(kForwardedClientHeader), "10.0.0.1"}}}).body,
      "127.0.0.1");
}

}  // namespace
}  // namespace velmor::admin
