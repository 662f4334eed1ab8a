#include "base/random.h"

#include <gmock/gmock.h>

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

}  // namespace
}  // namespace velmor
