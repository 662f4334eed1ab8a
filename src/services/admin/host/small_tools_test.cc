#include "services/admin/host/small_tools.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ParseCommaSeparatedTest, KeepsTheTrimmedPiecesThatAreNotEmpty) {
  EXPECT_THAT(ParseCommaSeparated(" hub.local , ,127.0.0.1,\t::1 ,"),
              ElementsAre("hub.local", "127.0.0.1", "::1"));
  EXPECT_THAT(ParseCommaSeparated(""), IsEmpty());
  EXPECT_THAT(ParseCommaSeparated(" , "), IsEmpty());
}

TEST(NormalizeIPv6AddressTest, DropsTheZoneOfAnIPv6AddressOnly) {
  const struct {
    std::string_view text;
    std::optional<std::string> expected;
  } cases[] = {{"fe80::1c2:3%eth0", "fe80::1c2:3"}, {"fe80::1%en%0", "fe80::1%en"},
               {"fe80::1", std::nullopt},           {"192.168.1.4", std::nullopt},
               {"hub.local", std::nullopt},         {"host%a:b", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NormalizeIPv6Address(text), expected) << text;
  }
}

TEST(FileCreateTest, WritesOrEmptiesAndLeavesNothingWhereItFails) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("client.crt");
  StringReader content("-----BEGIN CERTIFICATE-----\n");
  ASSERT_OK(FileCreate(&content, path));
  EXPECT_EQ(MUST(ReadFile(path)), "-----BEGIN CERTIFICATE-----\n");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(MUST(Stat(path)).mode, 0666 & ~mask);

  ASSERT_OK(FileCreate(nullptr, path));
  EXPECT_EQ(MUST(ReadFile(path)), "");

  EXPECT_FALSE(FileCreate(nullptr, folder.Path("missing/client.crt")));
  EXPECT_FALSE(PathExists(folder.Path("missing")));

  // A source that fails midway takes the half-written file with it.
  class Failing : public Reader {
    Result<size_t> Read(std::span<char>) override { return Errorf("disk gone"); }
  } failing;
  EXPECT_EQ(ErrorText(FileCreate(&failing, path)), "disk gone");
  EXPECT_FALSE(PathExists(path));
}

TEST(DirSizeTest, AddsUpFilesAndLinksWithoutFollowingThem) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolders(folder.Path("repo/empty")));
  EXPECT_EQ(DirSize(folder.Path("repo/empty")).size, 0u);
  EXPECT_OK(DirSize(folder.Path("repo/empty")).status);

  ASSERT_OK(WriteFile(folder.Path("big"), std::string(10000, 'x')));
  ASSERT_OK(WriteFile(folder.Path("repo/a"), "12345"));
  ASSERT_OK(MakeFolders(folder.Path("repo/sub")));
  ASSERT_OK(WriteFile(folder.Path("repo/sub/b"), "123"));
  const std::string target = folder.Path("big");
  ASSERT_EQ(::symlink(target.c_str(), folder.Path("repo/sub/link").c_str()), 0);
  const DirSizeResult counted = DirSize(folder.Path("repo"));
  EXPECT_OK(counted.status);
  EXPECT_EQ(counted.size, 5 + 3 + target.size());

  EXPECT_FALSE(DirSize(folder.Path("missing")).status);
}

// The programs below the counted folder make and remove files all the while, such as the journals
// of their databases: one that is gone by the time it is looked at holds no bytes, and is no
// failure of the count, which failed the backup.
TEST(DirSizeTest, AFileRemovedWhileTheCountRunsIsNoFailure) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(WriteFile(folder.Path("kept"), "12345"));
  std::atomic<bool> done = false;
  // Files, and folders of scratch files, as the programs' scratch folders come and go.
  std::thread churn([&] {
    for (int round = 0; !done; ++round) {
      const std::string path = folder.Path(fmt::format("journal-{}", round % 64));
      WriteFile(path, "x").Ignore();
      Remove(path).Ignore();
      const std::string scratch = folder.Path(fmt::format("scratch-{}", round % 8));
      MakeFolders(JoinPath(scratch, "inner")).Ignore();
      RemoveAll(scratch).Ignore();
    }
  });
  int failures = 0;
  for (int count = 0; count < 3000; ++count) {
    const DirSizeResult counted = DirSize(folder.Path());
    if (!counted.status || counted.size < 5) ++failures;
  }
  done = true;
  churn.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace velmor::admin
