/*
 * Wraps the middleware round a handler that answers 404, so a 200 shows that the middleware
 * replied itself and a 404 that the request went through.
 */
#include "net/http/cors.h"

#include <gtest/gtest.h>

#include "net/http/server_testing.h"

namespace velmor::http {
namespace {

TEST(CorsTest, GrantsAPreflightOnlyWhatThePolicyLists) {
  const Handler handler = Wrap(Cors({.origins = {"https://app"},
                                     .methods = {"PATCH"},
                                     .headers = {"Accept", "Content-Type"},
                                     .allow_credentials = true}),
                               [](Request&) { return NotFoundResponse(); });
  const auto ask = [&handler](std::string origin, std::string method, std::string headers) {
    return Call(handler, {.method = "OPTIONS",
                          .headers = {{"Origin", std::move(origin)},
                                      {"Access-Control-Request-Method", std::move(method)},
                                      {"Access-Control-Request-Headers", std::move(headers)}}});
  };

  // The letter case differs from the policy on purpose. The origin comes back as it was sent, the
  // method in upper case, and the header names in canonical form but in the order asked.
  const Headers granted = ask("https://APP", "patch", "content-type,accept").headers;
  EXPECT_EQ(granted.Get("Access-Control-Allow-Origin"), "https://APP");
  EXPECT_EQ(granted.Get("Access-Control-Allow-Methods"), "PATCH");
  EXPECT_EQ(granted.Get("Access-Control-Allow-Headers"), "Content-Type, Accept");
  EXPECT_EQ(granted.Get("Access-Control-Allow-Credentials"), "true");

  // Each request fails on one point: the origin, the method, then a single header beside one that
  // is listed.
  for (const TestReply& refused : {ask("https://other", "PATCH", ""), ask("https://app", "PUT", ""),
                                   ask("https://app", "PATCH", "accept, x-custom")}) {
    EXPECT_EQ(refused.status, kOk);
    EXPECT_EQ(refused.headers.GetAll("Vary").size(), 3U);
    EXPECT_FALSE(refused.headers.Has("Access-Control-Allow-Origin"));
  }
  // Without a requested method, an OPTIONS request is no preflight and reaches the handler.
  EXPECT_EQ(ask("https://app", "", "").status, kNotFound);
}

}  // namespace
}  // namespace velmor::http
