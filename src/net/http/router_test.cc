/*
 * Sends requests to routers through Call() and compares status, body and headers with what is
 * expected. Handlers made by Show() write the variables into the body and middleware made by
 * Mark() appends to it, so the body tells which route ran, with what values and behind which
 * middleware. Check() runs tables of such requests; tests that look at headers use Call()
 * themselves.
 */
#include "net/http/router.h"

#include <tuple>

#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

// Answers with its label and the variables "a" and "b".
Handler Show(std::string label) {
  return [label](Request& request) {
    return TextResponse(label + "|" + request.Variable("a") + "|" + request.Variable("b"));
  };
}

// Appends after `next` has returned, so the marks read from the innermost to the outermost. An
// error from `next` leaves through TRY without a mark.
Middleware Mark(std::string mark) {
  return [mark](Request& request, const Handler& next) -> Result<Response> {
    Response response = TRY(next(request));
    response.body += mark;
    return response;
  };
}

// `target` is written as a client sends it, with escapes and query; `body` must match in full.
struct Case {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

void Check(const Router& router, std::initializer_list<Case> cases) {
  for (const Case& expected : cases) {
    const TestReply reply = Call(router, expected.method, expected.target);
    // The target goes into the message because every row fails on the same line.
    EXPECT_EQ(reply.status, expected.status) << expected.target;
    EXPECT_EQ(reply.body, expected.body) << expected.target;
  }
}

TEST(RouterTest, TakesTheFirstRouteThatMatchesThePathAsItCame) {
  Router router;
  // Must stand before the next route: POST "/actions/run" fits both and has to get "run". GET
  // passes over this one for its method and reaches the second with "run" as its variable.
  router.Post("/actions/run", Show("run"));
  router.Add({"GET", "POST"}, "/actions/{a}", Show("action"));
  // The expression has to match the whole value, so "20245" is refused. `b` takes as much as still
  // leaves ".zip", which is "a.b" in "a.b.zip".
  router.Get("/years/{a:[0-9]{4}}/{b}.zip", Show("year"));
  // An expression may cross "/": for "/hooks/x/log/y/log" the value is "x/log/y", since "x" would
  // leave "/y/log" over.
  router.Get("/hooks/{a:.+}/log", Show("log"));
  // Without a list of methods even "BREW" is taken. The variable is empty for "/spec", and for
  // "/spec/../actions/y" it keeps the dots.
  router.Any("/spec{a...}", Show("prefix"));

  const std::string missing = "404 page not found\n";
  // Matching works on the decoded path, so "a%2Fb" holds a "/" that one segment cannot take. A
  // path that exists only for other methods gives 405, an unknown one 404.
  Check(router, {
                    {"POST", "/actions/run", kOk, "run||"},
                    {"GET", "/actions/run?x=%zz", kOk, "action|run|"},
                    {"GET", "/actions/a%20b+c", kOk, "action|a b+c|"},
                    {"PUT", "/actions/run", kMethodNotAllowed, ""},
                    {"HEAD", "/actions/run", kMethodNotAllowed, ""},
                    {"GET", "/actions/", kNotFound, missing},
                    {"GET", "/actions/x/", kNotFound, missing},
                    {"GET", "/actions/a%2Fb", kNotFound, missing},
                    {"GET", "/Actions/x", kNotFound, missing},
                    {"GET", "/x/../actions/y", kNotFound, missing},
                    {"GET", "/years/2024/a.b.zip", kOk, "year|2024|a.b"},
                    {"GET", "/years/20245/a.zip", kNotFound, missing},
                    {"GET", "/hooks/x/log/y/log", kOk, "log|x/log/y|"},
                    {"BREW", "/specx", kOk, "prefix|x|"},
                    {"GET", "/spec", kOk, "prefix||"},
                    {"GET", "/spec/../actions/y", kOk, "prefix|/../actions/y|"},
                });
}

TEST(RouterTest, HonoursItsOptions) {
  // Together these options let "/LOGS/A%2Fb/" lose its final slash, match "/logs/" in another case
  // and be decoded last. The value keeps its capital: "A/b".
  Router router({.ignore_case = true,
                 .ignore_trailing_slash = true,
                 .match_raw_path = true,
                 .list_allowed_methods = true,
                 .not_found = [](Request&) { return TextResponse("own", kNotFound); }});
  router.Get("/", Show("root"));
  router.Put("/logs/{a}", Show("put"));
  router.Get("/logs/{a}", Show("get"));

  // Only one slash is dropped: "/logs/a//" still ends in one, which {a} cannot take, and "//" is
  // not shortened to the root.
  Check(router, {{"GET", "/LOGS/A%2Fb/", kOk, "get|A/b|"},
                 {"GET", "/", kOk, "root||"},
                 {"GET", "//", kNotFound, "own"},
                 {"GET", "/logs/a//", kNotFound, "own"}});
  // PUT was registered first, but the header lists the methods sorted.
  EXPECT_EQ(Call(router, "POST", "/logs/a").headers.Get("Allow"), "GET, PUT");
}

TEST(RouterTest, RedirectsToTheRouteWithOrWithoutAFinalSlash) {
  Router router({.tell_wrong_method = false, .redirect_trailing_slash = true});
  router.Get("/api/getBuildInfo", Show("info"));
  router.Post("/api/login", Show("login"));
  router.Get("/files/", Show("files"));

  // Covers a slash too many and a slash too few. A row with an empty location expects no redirect,
  // as for "/", which has no form without its slash.
  const struct {
    std::string method;
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "/api/getBuildInfo/", kMovedPermanently, "/api/getBuildInfo"},
      {"GET", "/api/getBuildInfo/?a=%20", kMovedPermanently, "/api/getBuildInfo?a=%20"},
      {"POST", "/api/login/", kTemporaryRedirect, "/api/login"},
      {"GET", "/files", kMovedPermanently, "/files/"},
      {"GET", "/api/login/", kNotFound, ""},  // No route for the method: no redirect.
      {"GET", "/api/getBuildInfo", kOk, ""},
      {"GET", "/", kNotFound, ""},
  };
  for (const auto& [method, target, status, location] : cases) {
    const TestReply reply = Call(router, method, target);
    EXPECT_EQ(reply.status, status) << method << " " << target;
    EXPECT_EQ(reply.headers.Get("Location"), location) << method << " " << target;
  }
}

TEST(RouterTest, RefusesRoutesThatCouldTakeTheSameRequest) {
  Router router({.refuse_conflicts = true});
  // GET and DELETE share no method, so both may have the same path. The calls outside EXPECT_THROW
  // are part of the test: none of them may throw.
  router.Get("/cameras/{id}", Show(""));
  router.Delete("/cameras/{id}", Show(""));
  router.Post("/cameras/{other}/refresh", Show(""));
  router.Any("/mqtt/topics", Show(""));
  router.Any("/mqtt/topics/{any...}", Show(""));
  router.Post("/cameras/capture", Show(""));  // No path matches this and the one above.
  router.Put("/cameras/list", Show(""));      // Another method than the variable's.

  EXPECT_THROW(router.Get("/cameras/{id}", Show("")), std::invalid_argument);
  EXPECT_THROW(router.Get("/cameras/list", Show("")), std::invalid_argument);
  EXPECT_THROW(router.Any("/cameras/x", Show("")), std::invalid_argument);
  EXPECT_THROW(router.Put("/mqtt/topics/x", Show("")), std::invalid_argument);
  // The whole path is compared, prefix included: "/mqtt/topics" is taken for every method already.
  EXPECT_THROW(router.Group("/mqtt").Post("/topics", Show("")), std::invalid_argument);
  // Still accepted after the refusals, as its fixed segment "brokers" differs from "topics".
  router.Get("/mqtt/brokers", Show(""));
}

TEST(RouterTest, RedirectsToTheCleanPathBeforeRouting) {
  Router router({.redirect_to_clean_path = true});
  // The only route, yet DELETE and "/.." are redirected too, because cleaning comes before the
  // routes are tried. In "/a/%2E%2E/a/x%20y" the dots are decoded and resolved, and the space is
  // escaped anew.
  router.Get("/a/{a}", Show("a"));
  const struct {
    std::string method, target, location;  // Empty: no redirect.
  } cases[] = {
      {"GET", "/a/x", ""},
      {"GET", "/a//x?q=1", "/a/x?q=1"},
      {"DELETE", "/a/./x/", "/a/x/"},
      {"GET", "/b/../a/x", "/a/x"},
      {"GET", "/a/%2E%2E/a/x%20y", "/a/x%20y"},
      {"GET", "/..", "/"},
  };
  for (const auto& [method, target, location] : cases) {
    const TestReply reply = Call(router, method, target);
    // A path that is clean already has to reach the handler instead.
    if (location.empty()) {
      EXPECT_EQ(reply.body, "a|x|") << target;
    } else {
      EXPECT_EQ(reply.status, kMovedPermanently) << target;
      EXPECT_EQ(reply.headers.Get("Location"), location) << target;
      EXPECT_EQ(reply.body, "") << target;
    }
  }
}

TEST(RouterTest, GroupsAddPrefixesAndMiddleware) {
  Router router;
  Router api = router.Group("/api", Mark("1"));
  // Registered before Use(), so it stands behind the first mark only.
  api.Get("/early", Show(""));
  api.Use(Mark("2"));
  // The request passes 1, 2 and 3 on its way in; the marks are added on the way out, hence "321".
  // The variable comes from the group's prefix.
  api.Group("/{a}", Mark("3")).Get("/deep", Show(""));
  router.Get("/outside", Show(""));

  Check(router, {{"GET", "/api/early", kOk, "||1"},
                 {"GET", "/api/x/deep", kOk, "|x|321"},
                 {"GET", "/outside", kOk, "||"}});
  // Throws before the route is stored, so the list below has no trace of it.
  EXPECT_THROW(router.Get("/{a", Show("")), std::invalid_argument);

  // The table is the same through every handle, with the groups' prefixes.
  api.Add({"GET", "HEAD"}, "/two", Show(""));
  router.Any("/any", Show(""));
  // A route says whether its work outlives its client, through the handle and its groups.
  const Router outliving = api.OutlivingClients();
  outliving.Group("/host").Post("/restart", Show(""));
  // OutlivingClients() returned a copy, so routes added through `api` itself remain ordinary ones.
  api.Post("/after", Show(""));
  std::vector<std::tuple<std::vector<std::string>, std::string, bool>> listed;
  for (const RouteEntry& route : api.Routes()) {
    listed.emplace_back(route.methods, route.path, route.outlives_client);
  }
  using Methods = std::vector<std::string>;
  EXPECT_EQ(listed, (std::vector<std::tuple<Methods, std::string, bool>>{
                        {{"GET"}, "/api/early", false},
                        {{"GET"}, "/api/{a}/deep", false},
                        {{"GET"}, "/outside", false},
                        {{"GET", "HEAD"}, "/api/two", false},
                        {{}, "/any", false},
                        {{"POST"}, "/api/host/restart", true},
                        {{"POST"}, "/api/after", false}}));
}

TEST(RouterTest, MapsErrorsUntilAStreamHasBegun) {
  Router router;
  router.Use(MapErrors(
      [](const Error& error) { return TextResponse("mapped " + error.Text(), StatusOf(error)); }));
  router.Get("/error", [](Request&) { return WithStatus(kConflict, Error("taken")); });
  // With an empty variable nothing has been written when the error comes, and it can still be
  // mapped to a 500. With "row" the reply has begun as 200 and can only be broken off.
  router.Get("/stream/{a...}", [](Request& request) {
    // Holds the request by reference, so the request has to live until the body has been written.
    return StreamResponse("text/csv", [&request](BodyWriter& body) -> Status {
      TRY(body.Write(request.Variable("a")));
      return Error("disk");
    });
  });

  Check(router, {{"GET", "/error", kConflict, "mapped taken"},
                 {"GET", "/stream/", kInternalServerError, "mapped disk"},
                 {"GET", "/stream/row", kOk, "row"}});
  // Status and body alone look like a complete reply; this flag shows that the stream failed.
  EXPECT_TRUE(Call(router, "GET", "/stream/row").broken_off);
}

}  // namespace
}  // namespace velmor::http
