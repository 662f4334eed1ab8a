#include "base/random.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>

namespace velmor {
namespace {

TEST(RandomAlphanumericTest, DrawsEveryLetterAndDigitAndNothingElse) {
  EXPECT_EQ(RandomAlphanumeric(0), "");
  std::set<char> seen;
  for (int round = 0; round < 50; ++round) {
    const std::string text = RandomAlphanumeric(32);
    ASSERT_EQ(text.size(), 32u);
    seen.insert(text.begin(), text.end());
  }
  EXPECT_EQ(seen.size(), 62u);
  for (const char c : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

TEST(RandomTextTest, DrawsEvenlyFromAnyAlphabet) {
  EXPECT_EQ(RandomText(5, "x"), "xxxxx");
  // 64 "a" and 128 "b": a third are "a". A plain modulo of bytes would give the first 64 places
  // twice, and "a" half of the time.
  const std::string alphabet = std::string(64, 'a') + std::string(128, 'b');
  const std::string text = RandomText(30000, alphabet);
  EXPECT_EQ(text.size(), 30000u);
  EXPECT_NEAR(std::count(text.begin(), text.end(), 'a'), 10000, 600);
}

}  // namespace
}  // namespace velmor
