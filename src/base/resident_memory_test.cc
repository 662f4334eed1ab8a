#include "base/resident_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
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
    // Mapped and unmapped by hand: an allocator may keep freed memory (a sanitizer does, to catch
    // later uses of it), and the drop of the count after it has gone is what the test needs.
    constexpr size_t kSize = 64 << 20;
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memset(mapped, 1, kSize);
    EXPECT_EQ(static_cast<char*>(mapped)[12345], 1);
    ASSERT_EQ(munmap(mapped, kSize), 0);
  }
  EXPECT_GE(PeakResidentBytes(), ResidentBytes() + (32 << 20));
  ASSERT_TRUE(ResetPeakResident());
  EXPECT_LT(PeakResidentBytes(), ResidentBytes() + (32 << 20));
}

}  // namespace
}  // namespace velmor
