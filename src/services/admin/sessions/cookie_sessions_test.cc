/*
 * Tests the session cookie from the outside, with fixed keys and, where age matters, a clock moved
 * by hand. Browser plays the client: it takes the Set-Cookie of one reply and offers it in the
 * next request. The first test covers the round trip, a foreign key, an altered payload and
 * ageing; the second follows lifetimes from the environment to the cookie's attributes.
 */
#include "services/admin/sessions/cookie_sessions.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::HasSubstr;
using testing::Not;

struct Browser {
  http::Headers request;
  std::string set_cookie;

  // Sends back only the text before the first semicolon, as a browser returns a cookie's name and
  // value without its attributes.
  void Take(const http::Headers& reply) {
    set_cookie = std::string(reply.Get("Set-Cookie"));
    request = {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}};
  }
};

TEST(CookieSessionsTest, ReadsWhatItSignedUntilItIsTooOld) {
  Time now = Time::FromUnix(1'700'000'000);
  // The clock captures `now` by reference, so assigning to `now` later ages the cookies already
  // written.
  const CookieSessions sessions("0123456789abcdef", std::chrono::seconds(60),
                                [&now] { return now; });
  EXPECT_EQ(MUST(sessions.Read({})).user_id, "");  // No cookie: no user, and no error.
  Browser browser;
  http::Headers reply;
  sessions.Save(reply, {.user_id = "u1", .language = "ja", .client_application = true}, true);
  browser.Take(reply);
  EXPECT_THAT(browser.set_cookie, HasSubstr("Max-Age=60"));
  // Out of reach of scripts and of other sites' forms; over HTTPS only, when it came that way.
  EXPECT_THAT(browser.set_cookie, HasSubstr("; HttpOnly; Secure; SameSite=Lax"));
  const SessionValues read = MUST(sessions.Read(browser.request));
  EXPECT_EQ(read.user_id, "u1");
  EXPECT_EQ(read.language, "ja");
  EXPECT_TRUE(read.client_application);

  // Lifetime and clock are the same as above, so only the key can make this read fail.
  const CookieSessions other("fedcba9876543210", std::chrono::seconds(60), [&now] { return now; });
  EXPECT_FALSE(other.Read(browser.request));
  http::Headers forged = browser.request;
  std::string cookie(forged.Get("Cookie"));
  // Flips one bit of a payload character shortly before the dot, while the signature stays as it
  // was.
  cookie[cookie.find('.') - 2] ^= 1;
  EXPECT_FALSE(sessions.Read({{"Cookie", cookie}}));

  // The same cookie was read successfully above; an age of 61 seconds against a lifetime of 60 is
  // all that has changed.
  now = now + std::chrono::seconds(61);
  EXPECT_FALSE(sessions.Read(browser.request));
}

TEST(CookieSessionsTest, TheLifetimeComesFromTheEnvironment) {
  // An empty setting stands for an unset variable, an empty lifetime for a cookie that never grows
  // old.
  const struct {
    std::optional<std::string> setting;
    std::optional<std::chrono::seconds> lifetime;
  } cases[] = {{std::nullopt, std::chrono::seconds(28800)},
               {"600", std::chrono::seconds(600)},
               {"-1", std::chrono::seconds(-1)},
               {"eight hours", std::nullopt},
               {"0", std::nullopt}};
  for (const auto& [setting, lifetime] : cases) {
    const ScopedEnvironment environment("SESSION_MAX_AGE", setting);
    EXPECT_EQ(CookieSessions::LifetimeFromEnvironment(), lifetime) << setting.value_or("unset");
  }

  // Without a lifetime the cookie lasts as long as the browser keeps it, and never grows old.
  Time now = Time::FromUnix(1'700'000'000);
  const CookieSessions lasting("0123456789abcdef", std::nullopt, [&now] { return now; });
  http::Headers reply;
  lasting.Save(reply, {.user_id = "u1"}, false);
  Browser browser;
  browser.Take(reply);
  EXPECT_THAT(browser.set_cookie, Not(HasSubstr("Max-Age")));
  EXPECT_THAT(browser.set_cookie, HasSubstr("; HttpOnly; SameSite=Lax"));
  EXPECT_THAT(browser.set_cookie, Not(HasSubstr("Secure")));
  now = now + std::chrono::hours(24 * 365);
  EXPECT_EQ(MUST(lasting.Read(browser.request)).user_id, "u1");

  // This one runs on the default clock, since a deletion does not depend on the time.
  const CookieSessions deleting("0123456789abcdef", std::chrono::seconds(-1));
  http::Headers deleted;
  deleting.Save(deleted, {.user_id = "u1"}, false);
  // The lifetime of -1 second reaches the browser as Max-Age=0, which tells it to drop the cookie
  // at once.
  EXPECT_THAT(std::string(deleted.Get("Set-Cookie")), HasSubstr("Max-Age=0"));
}

}  // namespace
}  // namespace velmor::admin
