/*
 * Feeds both readers small files in the kernel's format, with extra entries that would change the
 * results if they were counted.
 */
#include "services/control/host/load.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

TEST(LoadTest, CpuSharesCountFourKindsOfTime) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // The four times add up to 1000, so 300 is 30% and 100 is 10%. Counting the two 999 columns
  // would lower both shares.
  ASSERT_OK(WriteFile(folder.Path("stat"), "cpu  300 50 100 550 999 999\ncpu0 1 1 1 1\n"));

  const CpuShares shares = MUST(ReadCpuShares(folder.Path("stat")));
  EXPECT_EQ(shares.user, 30);
  EXPECT_EQ(shares.system, 10);
}

TEST(LoadTest, CachesAreNotUsedMemory) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(WriteFile(folder.Path("meminfo"),
                      "MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable: 35 kB\nBuffers: 5 kB\n"
                      "Cached: 20 kB\nSwapCached: 7 kB\nSReclaimable: 1 kB\nHugePages_Total: 0\n"));

  const MemoryUsage memory = MUST(ReadMemoryUsage(folder.Path("meminfo")));
  EXPECT_EQ(memory.available, 35 * 1024);
  // Unused are 10 + 5 + 20 + 1 = 36 kB of 100. SwapCached is not among them, or 57 would be left.
  EXPECT_EQ(memory.used, 64 * 1024);
}

}  // namespace
}  // namespace velmor::control
