/*
 * Sends a table of requests through RefuseCrossSiteChanges, wrapped round a handler that answers
 * "done", and checks which of them reach that handler. Each row joins a method, headers and a
 * target with the verdict expected of them, so a further case needs no more than a further row.
 */
#include "services/admin/sessions/cross_site.h"

#include <gtest/gtest.h>

#include "net/http/server_testing.h"

namespace velmor::admin {
namespace {

// In this table "same-site" is refused like "cross-site", because a sibling host under the same
// domain is still not this service. "Origin: null", which browsers send for opaque origins such as
// a sandboxed frame, is refused as well.
TEST(CrossSiteTest, RefusesChangesThatPagesOfOtherSitesSend) {
  const http::Handler handler = http::Wrap(
      RefuseCrossSiteChanges(), [](http::Request&) { return http::TextResponse("done"); });
  const struct {
    std::string_view method;
    http::Headers headers;
    bool refused;
    // The default has to come last, as positional rows can leave out only trailing fields. Rows
    // without a target use a route whose GET is no change, so that the method and the headers
    // decide.
    std::string_view target = "/api/createUser";
  } cases[] = {
      // A form that a page elsewhere posts, with a body that needs no preflight.
      {"POST",
       {{"Host", "hub.local"}, {"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}},
       true},
      {"DELETE", {{"Host", "hub.local"}, {"Referer", "https://evil.example/page"}}, true},
      {"PUT", {{"Host", "hub.local"}, {"Origin", "null"}}, true},
      // Reading is no change; the service's own pages, hubs and scripts change what they may.
      {"GET", {{"Host", "hub.local"}, {"Origin", "https://evil.example"}}, false},
      {"POST", {{"Host", "hub.local"}, {"Origin", "http://hub.local"}}, false},
      {"POST", {{"Host", "hub.local"}, {"Referer", "http://hub.local/users"}}, false},
      {"POST", {{"Host", "hub.local"}, {"Content-Type", "text/plain"}}, false},
      // A GET that acts, reached through a link or a redirect of another site's page.
      {"GET",
       {{"Host", "hub.local"}, {"Sec-Fetch-Site", "cross-site"}},
       true,
       "/api/restartLoomix"},
      {"GET", {{"Host", "hub.local"}, {"Sec-Fetch-Site", "same-site"}}, true, "/api/logout"},
      {"GET",
       {{"Host", "hub.local"}, {"Referer", "https://evil.example/"}},
       true,
       "/api/revokeCoordinatorCert"},
      {"GET", {{"Host", "hub.local"}, {"Sec-Fetch-Site", "cross-site"}}, false, "/api/listUser"},
      {"GET", {{"Host", "hub.local"}, {"Sec-Fetch-Site", "same-origin"}}, false, "/api/logout"},
      {"GET", {{"Host", "hub.local"}, {"Sec-Fetch-Site", "none"}}, false, "/api/backupLoomixRepo"},
      {"GET", {{"Host", "hub.local"}}, false, "/api/resetBackupFile"},
  };
  for (const auto& [method, headers, refused, target] : cases) {
    const http::TestReply reply = http::Call(
        handler,
        {.method = std::string(method), .target = std::string(target), .headers = headers});
    if (refused) {
      // The body is a JSON string, so its quotes belong to the expected text.
      EXPECT_EQ((std::pair{reply.status, reply.body}),
                (std::pair{403, std::string("\"operation not allowed\"")}))
          << method << " " << target << " " << headers.Get("Origin") << headers.Get("Referer");
    } else {
      // The inner handler is what says "done", so this body proves that the request was passed on.
      EXPECT_EQ(reply.body, "done") << method << " " << target << " " << headers.Get("Origin");
    }
  }
}

}  // namespace
}  // namespace velmor::admin
