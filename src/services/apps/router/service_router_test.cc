#include "services/apps/router/service_router.h"

#include <gmock/gmock.h>

#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::apps {
namespace {

// Answers with the capture of "v", or "matched" when there is none.
RoutedHandler Echo() {
  return [](http::Request&, const Captures& captures) -> Result<http::Response> {
    const auto found = captures.find("v");
    return http::TextResponse(found == captures.end() ? "matched" : "v=" + found->second.path);
  };
}

TEST(ServiceRouterTest, TemplatesMatchPathsPartByPart) {
  const struct {
    std::string_view path_template, path, expected;  // Empty: 404.
  } cases[] = {
      {"/items/{v}", "/items/42", "v=42"},
      {"/items/{v}", "/items/42/", ""},
      {"/items/{v}", "/items/42/x", ""},
      {"/items/{v}", "/items", ""},
      {"/items/{v}", "/Items/42", ""},
      {"/items/{v}/", "/items/42/", "v=42"},
      {"/items/{v}/", "/items/42", ""},
      {"/files/{v:*}", "/files/a/b/c", "v=a/b/c"},
      {"/files/{v:*}", "/files/a/b/", "v=a/b/"},
      {"/files/{v:*}", "/files/", "v="},
      {"/files/{v:*}", "/files", ""},
      {"/n/{v:[0-9]+}", "/n/ab12cd", "v=ab12cd"},
      {"/n/{v:[0-9]+}", "/n/abc", ""},
      {"/n/{v:^[0-9]+$}", "/n/ab12", ""},
      {"/n/{v:[0-9]{2}}", "/n/12", "v=12"},
      {"/n/{v:[0-9]{2}}/x", "/n/12/x", "v=12"},
      {"/", "/", "matched"},
      {"/", "/a", ""},
      {"x/{}/y", "/x//y", "matched"},
      {"x/{}/y", "/x/a/y", ""},
      {"/a%2Fb", "/a%2Fb", ""},
      {"/caf\xC3\xA9", "/caf%C3%A9", "matched"},
  };
  for (const auto& [path_template, path, expected] : cases) {
    ServiceRouter router;
    ASSERT_OK(router.Add(path_template, {}, Echo()));
    const http::TestReply reply = http::Call(router, "GET", std::string(path));
    if (expected.empty()) {
      EXPECT_EQ(reply.status, http::kNotFound) << path_template << " " << path;
      EXPECT_EQ(reply.body, "404 page not found\n");
    } else {
      EXPECT_EQ(reply.body, expected) << path_template << " " << path;
    }
  }
}

TEST(ServiceRouterTest, MalformedTemplatesAndExpressionsAddNoRoute) {
  const struct {
    std::string_view path_template;
    RouteConditions conditions;
    std::string_view error;
  } cases[] = {
      {"", {}, "invalid path"},
      {"/{a}/{a}", {}, "duplicate id: \"a\""},
      {"/a//b", {}, "double slash"},
      {"/{x:*}/y", {}, "wild should be end"},
      {"/{id", {}, "invalid {} parenties"},
      {"/{:x}", {}, "no id: \":x\""},
      {"/{x:(}", {}, "error parsing regexp: "},
      {"/ok", {.header_patterns = {{"X-Kind", "("}}}, "failed to regexp.Compile: "},
      {"/ok", {.query_patterns = {{"q", "a["}}}, "failed to regexp.Compile: "},
  };
  for (const auto& [path_template, conditions, error] : cases) {
    ServiceRouter router;
    const Status added = router.Add(path_template, conditions, Echo());
    ASSERT_FALSE(added) << path_template;
    EXPECT_THAT(added.error().Text(), testing::HasSubstr(error));
    EXPECT_EQ(http::Call(router, "GET", "/ok").status, http::kNotFound) << path_template;
  }
}

TEST(ServiceRouterTest, ConditionsFallThroughToLaterRoutesInOrder) {
  ServiceRouter router;
  const auto answer = [](std::string text) -> RoutedHandler {
    return [text](http::Request&, const Captures&) { return http::TextResponse(text); };
  };
  ASSERT_OK(router.Add("/s", {.methods = {"GET", "POST"}, .header_patterns = {{"X-Kind", "^a"}}},
                       answer("first")));
  ASSERT_OK(router.Add("/s", {.query_patterns = {{"q", "^[0-9]+$"}}}, answer("second")));
  ASSERT_OK(router.Add("/s", {.headers = {{"X-Exact", "yes"}}, .queries = {{"k", "v"}}},
                       answer("third")));

  const auto call = [&router](std::string method, std::string target, http::Headers headers) {
    const http::TestReply reply = http::Call(
        router,
        {.method = std::move(method), .target = std::move(target), .headers = std::move(headers)});
    return reply.status == http::kOk ? reply.body : std::to_string(reply.status);
  };
  EXPECT_EQ(call("GET", "/s", {{"X-Kind", "b"}, {"X-Kind", "abc"}}), "first");
  EXPECT_EQ(call("PUT", "/s?q=12", {{"X-Kind", "abc"}}), "second");
  EXPECT_EQ(call("get", "/s?q=1x&k=v", {{"X-Kind", "abc"}, {"x-exact", "yes"}}), "third");
  EXPECT_EQ(call("GET", "/s?k=v", {{"X-Exact", "no"}}), "404");
}

// A pattern that is costly for each byte matches no part, header or query longer than it can
// afford, so that a long request cannot hold its thread for seconds.
TEST(ServiceRouterTest, CostlyPatternsMatchNoTextLongerThanTheyCanAfford) {
  constexpr std::string_view kCostly = "[a-z].{0,100}[a-z].{0,100}#";
  ServiceRouter router;
  ASSERT_OK(router.Add(fmt::format("/p/{{v:{}}}", kCostly), {}, Echo()));
  ASSERT_OK(router.Add("/h", {.header_patterns = {{"X-Kind", std::string(kCostly)}}}, Echo()));
  ASSERT_OK(router.Add("/q", {.query_patterns = {{"q", std::string(kCostly)}}}, Echo()));

  const std::string affordable = "ab%23";
  const std::string costly = std::string(200'000, 'x') + affordable;
  const auto status = [&router](std::string target, http::Headers headers = {}) {
    return http::Call(router, {.method = "GET", .target = target, .headers = std::move(headers)})
        .status;
  };
  for (const std::string& text : {affordable, costly}) {
    const int expected = text == affordable ? http::kOk : http::kNotFound;
    EXPECT_EQ(status("/p/" + text), expected);
    EXPECT_EQ(status("/q?q=" + text), expected);
    EXPECT_EQ(status("/h", {{"X-Kind", text == affordable ? "ab#" : costly}}), expected);
  }
}

}  // namespace
}  // namespace velmor::apps
