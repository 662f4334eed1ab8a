/*
 * Checks readings of the host against exact values where a test can set them up, and against plain
 * bounds where the machine decides. Folder sums run over temporary folders with files of known
 * length, in one test while a second thread writes and removes others.
 */
#include "services/control/host/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/file.h"
#include "net/address.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

// A size must be above 1024 to move on a unit: 1024 stays in B, while 1536 / 1024 gives 1.50 KB.
// PB is the last unit, so 2^62 / 2^50 stays at 4096.
TEST(HostTest, TakesTheNextUnitOnlyAboveItsSize) {
  const struct {
    uint64_t bytes;
    std::string_view text;
  } cases[] = {{0, "0.00 B"},
               {1024, "1024.00 B"},
               {1536, "1.50 KB"},
               {1 << 30, "1024.00 MB"},
               {1ULL << 62, "4096.00 PB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(GetSizeInfo(bytes).formatted, text);
}

TEST(HostTest, AddsUpAFolderWithoutFollowingLinks) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolder(folder.Path("deep")));
  ASSERT_OK(WriteFile(folder.Path("deep/file"), std::string(100, 'x')));
  ASSERT_EQ(symlink("deep", folder.Path("link").c_str()), 0);

  // The link counts with its own size, the 4 bytes of its target's name, which makes 104.
  // Following it would add the file's 100 bytes again.
  EXPECT_EQ(FolderSize(folder.Path()), 100 + std::string_view("deep").size());
  EXPECT_EQ(FolderSize(folder.Path("missing")), 0U);
}

// Cameras add pictures and remove them all the time: one that goes while the folder is added up
// takes no part in the sum, and leaves the others in it.
TEST(HostTest, AddsUpAFolderWhoseFilesComeAndGo) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolder(folder.Path("day")));
  ASSERT_OK(WriteFile(folder.Path("kept"), std::string(100, 'x')));
  std::atomic<bool> done = false;
  std::thread pictures([&] {
    for (int number = 0; !done; ++number) {
      const std::string path = folder.Path(fmt::format("day/{}.jpg", number % 50));
      std::ignore = WriteFile(path, "y");
      std::ignore = Remove(path);
    }
  });

  int short_sums = 0;
  for (int sum = 0; sum < 500; ++sum) {
    // Pictures can only add to the 100 bytes of "kept", so a smaller sum means that "kept" was
    // left out.
    if (FolderSize(folder.Path()) < 100) ++short_sums;
  }
  done = true;
  // Destroying a thread that was not joined ends the program, so no fatal assertion may return
  // between its start and this line.
  pictures.join();
  EXPECT_EQ(short_sums, 0);
}

TEST(HostTest, ReportsAPlausibleMachine) {
  const DiskUsage disk = MUST(RootFolderDiskUsage());
  EXPECT_GT(disk.total, 0U);
  EXPECT_LE(disk.used + disk.free, disk.total);

  for (const auto& [ipv4, ipv6] : GetLocalIpAddresses()) {
    EXPECT_FALSE(net::IpAddress::Parse(ipv4).value().IsLoopback());
    EXPECT_FALSE(net::IpAddress::Parse(ipv6).value().IsV4());
  }
}

}  // namespace
}  // namespace velmor::control
