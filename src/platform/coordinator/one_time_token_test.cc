#include "platform/coordinator/one_time_token.h"

#include <atomic>
#include <thread>

#include "base/clock_testing.h"
#include "base/crypto/digest.h"
#include "base/environment_testing.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor::coordinator {
namespace {

TEST(OneTimeTokenTest, HashesTheSubjectAndTheMinuteInUtc) {
  const Time now = MUST(ParseRfc3339("2024-03-05T16:09:59+09:00"));
  const std::string token = GenerateOneTimeToken("SUBJECT", now);
  EXPECT_EQ(token, crypto::HexDigest(crypto::Hash::kSha256, "SUBJECT2403050709"));
  EXPECT_FALSE(VerifyOneTimeToken("SUBJECT", AsciiUpper(token), now));
  EXPECT_FALSE(VerifyOneTimeToken("SUBJECX", token, now));
  EXPECT_FALSE(VerifyOneTimeToken("SUBJECT", "", now));
}

TEST(OneTimeTokenTest, HoldsForTheToleranceOnEitherSide) {
  const Time now = Time::Now();
  const std::string token = GenerateOneTimeToken("SUBJECT", now);
  const struct {
    std::string setting;
    Duration tolerance;
  } cases[] = {{"", 5min}, {"0", 5min}, {"-3", 5min}, {"abc", 5min}, {"2", 2min}};
  for (const auto& test : cases) {
    const ScopedEnvironment setting("ACCESS_TOKEN_TOLERANCE", test.setting);
    for (const int side : {-1, 1}) {
      EXPECT_TRUE(VerifyOneTimeToken("SUBJECT", token, now + side * test.tolerance));
      EXPECT_FALSE(VerifyOneTimeToken("SUBJECT", token, now + side * (test.tolerance + 1min)));
    }
  }
}

TEST(OneTimeTokenTest, AClientsFailedChecksSlowItsLaterOnesAlone) {
  TestClock clock;
  guard::SecretChecks secrets(
      {.pacing = {.free_failures = 1, .first_delay = 1s, .longest_delay = 1s, .longest_wait = 1s}},
      clock);
  TokenChecks checks(secrets);
  const std::string token = GenerateOneTimeToken("SUBJECT");
  EXPECT_FALSE(checks.Verify({}, "10.0.0.1", "SUBJECT", "guess"));
  EXPECT_TRUE(checks.Verify({}, "10.0.0.2", "SUBJECT", token));  // Another client goes on at once.
  std::atomic<bool> passed = false;
  std::thread slowed([&] { passed = checks.Verify({}, "10.0.0.1", "SUBJECT", token); });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_FALSE(passed);
  clock.Advance(1s);
  slowed.join();
  EXPECT_TRUE(passed);
}

}  // namespace
}  // namespace velmor::coordinator
