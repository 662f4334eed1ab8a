#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "base/clock_testing.h"
#include "net/http/server_testing.h"
#include "services/admin/modes/modes.h"
#include "services/admin/proxies/ledger.h"
#include "services/admin/proxies/public_api.h"
#include "services/admin/proxies/relays.h"
#include "services/admin/store/gate.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

Value Body(const http::TestReply& reply) { return MUST(json::Decode<Value>(reply.body)); }
std::string Text(const Value& value, std::string_view key) { return *value[key].IfText(); }

TEST(PublicPathTest, TakesTheControlManagersNamesOnce) {
  const struct {
    std::string_view path;
    std::string_view translated;
  } cases[] = {{"/event-triggers/7", "/eventtriggers/7"},
               {"/action/executions/abc", "/runactions/abc"},
               {"/action/run-async", "/actions/run-async"},
               {"/action/run", "/actions/run"},
               {"/passthrough/layout/areas", "/layout/areas"},
               {"/passthrough/event-triggers", "/event-triggers"},
               {"/filesystem/a", "/fs/a"},
               {"/cameras/c1/refresh", "/cameras/c1/refresh"}};
  for (const auto& [path, translated] : cases) EXPECT_EQ(TranslatePublicPath(path), translated);
}

TEST(RelayRulesTest, KnowsTheOpenPathsAndPlainHosts) {
  EXPECT_FALSE(RequireAuth("/loomixinfo/base"));
  EXPECT_FALSE(RequireAuth("/LoomixInfo/Base"));
  EXPECT_FALSE(RequireAuth("/webhook/urls/x"));
  EXPECT_FALSE(RequireAuth("/webhook/urls"));
  EXPECT_TRUE(RequireAuth("/webhook/urlsX/x"));
  EXPECT_TRUE(RequireAuth("/layout/areas"));
  EXPECT_TRUE(RequireAuth("/loomixinfo/base/x"));

  for (const std::string_view host : {"ledger", "ledger.local", "10.0.0.7", "::1", "a-b.c"}) {
    EXPECT_TRUE(IsPlainHost(host)) << host;
  }
  for (const std::string_view host :
       {"", "evil.com/", "a:80", "a#b", "user@host", "a?b", "-a", "a..b", "[::1]"}) {
    EXPECT_FALSE(IsPlainHost(host)) << host;
  }
}

// Answers as the control manager would: the status and body that the path asks for.
http::Response Peer(http::Request& request) {
  const std::string& path = request.Path();
  if (path == "/both") {
    return http::ContentResponse("application/json", R"({"error":"bad","detail":"why"})", 400);
  }
  if (path == "/error") return http::ContentResponse("application/json", R"({"error":"bad"})", 400);
  if (path == "/missing") return http::TextResponse("", 404);
  if (path == "/plain") return http::TextResponse("disk full", 500);
  if (path == "/own") {
    return http::ContentResponse("application/problem", R"({"Type":"T","Title":"t"})", 409);
  }
  if (path == "/busy") {
    http::Response busy = http::TextResponse("come back later", 503);
    busy.headers.Set("Retry-After", "7");
    return busy;
  }
  if (path == "/who") {
    http::Response who = http::ContentResponse("application/json", R"({"error":"who"})", 401);
    who.headers.Set("WWW-Authenticate", "Bearer realm=\"hub\"");
    return who;
  }
  return http::StreamResponse("text/event-stream", [](http::BodyWriter& body) -> Status {
    TRY(body.Write("data: 1\n\n"));
    return body.Flush();
  });
}

TEST(PublicApiTest, TurnsEveryFailureIntoOneErrorBody) {
  const http::Handler handler =
      http::Wrap(TransformErrors(), http::Wrap(AnswerErrors(), [](http::Request& request) {
                   return Result<http::Response>(Peer(request));
                 }));
  const auto call = [&](std::string_view path) {
    return http::Call(handler, "GET", std::string(path));
  };

  const Value both = Body(call("/both"));
  EXPECT_EQ(Text(both, "Type"), "VE_Untyped");
  EXPECT_EQ(Text(both, "Title"), "bad");
  EXPECT_EQ(Text(both, "Detail"), "why");
  const Value error = Body(call("/error"));
  EXPECT_EQ(Text(error, "Title"), "An error occurred");
  EXPECT_EQ(Text(error, "Detail"), "bad");
  const http::TestReply missing = call("/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Text(Body(missing), "Type"), "VE_Not_Found");
  EXPECT_EQ(Text(Body(missing), "Title"), "Resource not found");
  EXPECT_EQ(Text(Body(call("/plain")), "Detail"), "disk full");
  const http::TestReply own = call("/own");
  EXPECT_EQ((std::pair{own.status, own.body}),
            (std::pair{409, std::string(R"({"Type":"T","Title":"t"})")}));
  EXPECT_EQ(own.headers.Get("Content-Type"), "application/problem");
  // A rewritten error keeps what the peer's headers tell the client to do next.
  const http::TestReply busy = call("/busy");
  EXPECT_EQ((std::pair{busy.status, Text(Body(busy), "Detail")}),
            (std::pair{503, std::string("come back later")}));
  EXPECT_EQ(busy.headers.Get("Retry-After"), "7");
  EXPECT_EQ(busy.headers.Get("Content-Type"), "application/json");
  const http::TestReply who = call("/who");
  EXPECT_EQ(who.headers.Get("WWW-Authenticate"), "Bearer realm=\"hub\"");
  EXPECT_EQ(Text(Body(who), "Detail"), "who");
  const http::TestReply stream = call("/stream");
  EXPECT_EQ((std::pair{stream.status, stream.body}), (std::pair{200, std::string("data: 1\n\n")}));
  EXPECT_FALSE(Body(missing)["Timestamp"].IsNull());
}

TEST(PublicApiTest, LimitsRateBeforeItAsksForTheToken) {
  TestClock clock;
  KeyedRateLimiter limiter({.rate = 10, .burst = 3}, clock);
  int asked = 0;
  Access access{.check_access_token = [&](std::string_view token, std::string_view) -> Status {
    ++asked;
    return token == "good" ? Status() : Status(kErrInvalidToken);
  }};
  http::Router group;
  UsePublicApiChain(group, access, limiter);
  group.Get("/cameras", [](http::Request&) { return http::TextResponse("cameras"); });

  const auto call = [&](std::string authorization) {
    http::TestRequest request{.method = "GET", .target = "/cameras"};
    if (!authorization.empty()) request.headers.Set("Authorization", authorization);
    return http::Call(group, std::move(request));
  };
  EXPECT_EQ(Text(Body(call("")), "Detail"), "Missing Authorization header");
  EXPECT_EQ(Text(Body(call("bearer good")), "Detail"),
            "A valid Bearer token must be included in the Authorization header to access this "
            "API.");
  const http::TestReply refused = call("Bearer bad");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(Text(Body(refused), "Detail"), "Validate provided token: invalid token");

  const http::TestReply limited = call("Bearer good");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(Text(Body(limited), "Type"), "VE_Rate_Limit_Exceeded");
  EXPECT_EQ(Body(limited)["Extensions"], MUST(json::Decode<Value>(R"({"Limit":10})")));
  EXPECT_EQ(asked, 1);  // Over the limit, nobody looks at the token.
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_EQ(call("Bearer two  blanks").status, 401);
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_EQ(call("Bearer good").body, "cameras");
}

// A host may take any address of its IPv6 network, and is limited as the network.
TEST(PublicApiTest, LimitsAnIPv6ClientByItsNetwork) {
  TestClock clock;
  KeyedRateLimiter limiter({.rate = 10, .burst = 1}, clock);
  Access access{.check_access_token = [](std::string_view, std::string_view) { return Status(); }};
  http::Router group;
  UsePublicApiChain(group, access, limiter);
  group.Get("/cameras", [](http::Request&) { return http::TextResponse("cameras"); });
  const http::Handler from = [&](http::Request& request) -> Result<http::Response> {
    request.client = net::Endpoint{.ip = *net::IpAddress::Parse(request.headers.Get("From"))};
    return group(request);
  };

  for (const auto& [client, status] : {std::pair{"2001:db8::1", 200},
                                       {"2001:db8::2:3", 429},
                                       {"2001:db8:0:1::1", 200},
                                       {"192.0.2.1", 200}}) {
    http::TestRequest request{.target = "/cameras"};
    request.headers.Set("Authorization", "Bearer good");
    request.headers.Set("From", client);
    EXPECT_EQ(http::Call(from, std::move(request)).status, status) << client;
  }
}

// The relays of the control manager, "local", to a peer on `port`, behind a router.
struct Relays {
  Relays(Access& access, uint16_t port) : proxies(access, *modes) {
    MUST(proxies.AddProxy(kLocalRelay, "127.0.0.1", port, true, true));
    router.Any("/api/loomixs/{loomixId}/{proxyPath...}", proxies.LoomixsHandler());
    router.Any("/webhook/urls/{proxyPath...}", proxies.WebhookHandler());
  }

  std::unique_ptr<ServiceModes> modes = MUST(ServiceModes::Make("", "6.2", {}, false));
  ProxyController proxies;
  http::Router router;
};

TEST(RelayTest, RefusesUnknownRelaysAndVisitorsAndRelaysTheRest) {
  const http::TestServer peer([](http::Request& request) {
    return http::TextResponse(request.method + " " + request.Target());
  });
  Access access;
  Relays relays(access, peer.Port());
  const std::unique_ptr<ServiceModes>& modes = relays.modes;
  http::Router& router = relays.router;

  EXPECT_EQ(http::Call(router, "GET", "/api/loomixs/local/layout/areas?x=1").body,
            "GET /api/layout/areas?x=1");
  modes->SetUseCoordinatorAuth(true);
  const http::TestReply refused = http::Call(router, "GET", "/api/loomixs/local/layout/areas");
  EXPECT_EQ((std::pair{refused.status, refused.body}),
            (std::pair{401, std::string(R"({"error":"not logged in"})")}));
  EXPECT_EQ(http::Call(router, "GET", "/api/loomixs/local/LoomixInfo/Base").body,
            "GET /api/LoomixInfo/Base");
  // A dot segment, escaped or not, is no open path, nor any other: a peer that cleaned it would
  // be reached below the open beginning.
  for (const std::string_view target :
       {"/webhook/urls/../../layout/areas", "/webhook/urls/%2e%2e/%2E%2E/actions",
        "/api/loomixs/local/webhook/urls/%2e%2e/%2e%2e/actions",
        "/api/loomixs/local/loomixinfo/base/../../actions", "/api/loomixs/local/./actions"}) {
    const http::TestReply dotted = http::Call(router, "POST", std::string(target));
    EXPECT_EQ((std::pair{dotted.status, dotted.body}),
              (std::pair{400, std::string(R"({"error":"invalid path"})")}))
        << target;
  }
  EXPECT_EQ(http::Call(router, "GET", "/api/loomixs/local/webhook/urlsX/x").status, 401);
  EXPECT_EQ(http::Call(router, "POST", "/api/loomixs/local/webhook/urls/x").body,
            "POST /api/webhook/urls/x");
  EXPECT_EQ(http::Call(router, "GET", "/api/loomixs/LOCAL/x").body,
            R"({"error":"loomix not found"})");

  access.authenticated_user = [](http::Request&, std::optional<SessionKind>) {
    return std::make_optional(SignedInUser{.role = "normal"});
  };
  EXPECT_EQ(http::Call(router, "GET", "/api/loomixs/local/layout/areas").body,
            "GET /api/layout/areas");
}

TEST(RelayTest, TellsEachPeerItsOwnHost) {
  const http::TestServer peer([](http::Request& request) {
    return http::TextResponse(std::string(request.headers.Get("Host")) + " " + request.Target());
  });
  Access access;
  Relays relays(access, peer.Port());
  http::Router& router = relays.router;
  router.Any("/public/v1/{path...}", PublicHandler(relays.proxies));

  const std::string own = fmt::format("127.0.0.1:{}", peer.Port());
  const struct {
    std::string_view method;
    std::string_view target;
    std::string_view relayed;
  } cases[] = {{"GET", "/api/loomixs/local/layout/areas", "/api/layout/areas"},
               {"POST", "/webhook/urls/abc?x=1", "/api/webhook/urls/abc?x=1"},
               {"GET", "/public/v1/cameras", "/api/cameras"},
               // Dot segments are cleaned before the relay, which never climbs above its "/api".
               {"GET", "/public/v1/passthrough/%2e%2e/%2e%2e/users", "/api/users"},
               {"GET", "/public/v1/cameras/%2E/c1/./refresh/", "/api/cameras/c1/refresh/"},
               {"GET", "/public/v1/passthrough/a/../areas", "/api/areas"}};
  for (const auto& [method, target, relayed] : cases) {
    http::TestRequest request{.method = std::string(method), .target = std::string(target)};
    request.headers.Set("Host", "hub.example:8443");
    EXPECT_EQ(http::Call(router, std::move(request)).body, fmt::format("{} {}", own, relayed))
        << target;
  }
}

// Every relay, and what of the client's credentials each peer sees and what of the peer's reply
// the client gets: no peer is sent the service's session cookie or may set it, and the ledger, on
// a host that anyone may name in a link, sees no credential and sets no cookie at all.
TEST(RelayTest, NoPeerActsWithTheClientsSessionOrSetsOne) {
  const auto echo = [](http::Request& request) {
    http::Response response =
        http::TextResponse(fmt::format("cookie={} authorization={}", request.headers.Get("Cookie"),
                                       request.headers.Get("Authorization")));
    response.headers.Add("Set-Cookie", "coordinator-session=forged; Path=/");
    response.headers.Add("Set-Cookie", "theirs=1");
    return response;
  };
  const http::TestServer peer(echo);
  const http::TestServer ledger(echo, http::TestServer::kTls);
  Access access{.authenticated_user = [](http::Request&, std::optional<SessionKind>) {
    return std::make_optional(SignedInUser{.role = "admin"});
  }};
  Relays relays(access, peer.Port());
  MUST(relays.proxies.AddProxy(kMcpRelay, "127.0.0.1", peer.Port(), false, true));
  http::Router& router = relays.router;
  router.Any("/public/v1/cameras", PublicHandler(relays.proxies));
  router.Get("/api/blockchain/blocks",
             LedgerBlocksHandler(access, nullptr,
                                 {.port = ledger.Port(), .tls = http::TestServer::ClientTls()}));

  constexpr std::string_view kKept = "cookie=theme=dark authorization=Bearer t";
  const struct {
    std::string_view method, target, seen;
    std::vector<std::string_view> cookies_set;
  } cases[] = {
      {"GET", "/api/loomixs/local/layout/areas", kKept, {"theirs=1"}},
      {"GET", "/api/loomixs/mcp/x", kKept, {"theirs=1"}},
      {"POST", "/webhook/urls/abc", kKept, {"theirs=1"}},
      {"GET", "/public/v1/cameras", kKept, {"theirs=1"}},
      {"GET", "/api/blockchain/blocks?wbs=127.0.0.1", "cookie= authorization=", {}},
  };
  for (const auto& [method, target, seen, cookies_set] : cases) {
    http::TestRequest request{.method = std::string(method), .target = std::string(target)};
    request.headers.Set("Cookie", "coordinator-session=signed; theme=dark");
    request.headers.Set("Authorization", "Bearer t");
    const http::TestReply reply = http::Call(router, std::move(request));
    EXPECT_EQ(reply.body, seen) << target;
    EXPECT_EQ(reply.headers.GetAll("Set-Cookie"), cookies_set) << target;
  }
  http::TestRequest request{.target = "/api/blockchain/blocks?wbs=127.0.0.1"};
  EXPECT_EQ(http::Call(router, std::move(request)).headers.Get("Content-Security-Policy"),
            "sandbox");
}

TEST(LedgerTest, AsksForAnAdministratorAndAPlainHost) {
  Access access;
  const http::Handler blocks = LedgerBlocksHandler(access, nullptr);
  const http::TestReply visitor = http::Call(blocks, "GET", "/api/blockchain/blocks?wbs=h");
  EXPECT_EQ((std::pair{visitor.status, visitor.body}),
            (std::pair{403, std::string("\"operation not allowed\"")}));
  access.authenticated_user = [](http::Request&, std::optional<SessionKind>) {
    return std::make_optional(SignedInUser{.role = "admin"});
  };
  EXPECT_EQ(http::Call(blocks, "GET", "/api/blockchain/blocks").status, 400);
  const http::TestReply moved = http::Call(blocks, "GET", "/api/blockchain/blocks?wbs=x%2Fy%3A1");
  EXPECT_EQ((std::pair{moved.status, moved.body}),
            (std::pair{500, std::string("\"internal server error\"")}));
}

// The ledger may be slow to answer: a backup or restore that closes the store meanwhile does not
// wait for it, and the relay's reply is whole.
TEST(LedgerTest, HoldsNoStoreWhileTheLedgerAnswers) {
  StoreGate gate;
  std::promise<void> asked;
  std::promise<void> released;
  const http::TestServer ledger(
      [&, waiting = released.get_future().share()](http::Request&) {
        asked.set_value();
        waiting.wait_for(std::chrono::seconds(10));
        return http::TextResponse("blocks");
      },
      http::TestServer::kTls);
  // Knowing the caller takes the request's lease, as reading its session does.
  Access access{.authenticated_user = [&gate](http::Request&, std::optional<SessionKind>) {
    gate.HoldForScope();
    return std::make_optional(SignedInUser{.role = "admin"});
  }};
  const http::Handler blocks =
      LedgerBlocksHandler(access, [&gate] { gate.LeaveScope(); },
                          {.port = ledger.Port(), .tls = http::TestServer::ClientTls()});

  http::TestReply reply;
  std::thread request([&] {
    const StoreGate::Scope scope(gate, Context());
    reply = http::Call(blocks, "GET", "/api/blockchain/blocks?wbs=127.0.0.1");
  });
  asked.get_future().wait();
  EXPECT_OK(gate.Close(Context().WithTimeout(std::chrono::seconds(2))));
  gate.Open();
  released.set_value();
  request.join();
  EXPECT_EQ((std::pair{reply.status, reply.body}), (std::pair{200, std::string("blocks")}));
}

}  // namespace
}  // namespace velmor::admin
