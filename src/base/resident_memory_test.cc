#include "base/resident_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmor {
namespace {

TEST(ResidentMemoryTest, GrowsWithMemoryInUse) {
  const int64_t before = ResidentBytes();
  EXPECT_GT(before, 0);
  std::vector<char> filled(64 << 20, 1);
  EXPECT_GE(ResidentBytes(), before + (32 << 20));
  EXPECT_EQ(filled[12345], 1);
}

TEST(ResidentMemoryTest, ThePeakStaysUntilItIsReset) {
  {
    std::vector<char> filled(64 << 20, 1);
    EXPECT_EQ(filled[12345], 1);
  }
  EXPECT_GE(PeakResidentBytes(), ResidentBytes() + (32 << 20));
  ASSERT_TRUE(ResetPeakResident());
  EXPECT_LT(PeakResidentBytes(), ResidentBytes() + (32 << 20));
}

}  // namespace
}  // namespace velmor
