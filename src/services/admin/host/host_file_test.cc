#include "services/admin/host/host_file.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "base/file.h"
#include "base/io.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;

class HostFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const FolderEntry& entry : MUST(ListFolder(folder_.Path()))) names.push_back(entry.name);
    return names;
  }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const std::string crontab_ = folder_.Path("crontab");
};

TEST_F(HostFileTest, RewritesThroughAPrivateFileBesideTheTarget) {
  ASSERT_OK(
      WriteFile(crontab_, "SHELL=/bin/sh\r\n*/10 * * * * root /opt/velmorhub/vhubdiag.sh\nend"));
  ASSERT_OK(RewriteHostFile(crontab_, "cron*.tab", [](std::vector<std::string>& lines) {
    EXPECT_THAT(
        lines, ElementsAre("SHELL=/bin/sh", "*/10 * * * * root /opt/velmorhub/vhubdiag.sh", "end"));
    lines[1] = "# " + lines[1];
    return Result<bool>(true);
  }));
  EXPECT_EQ(MUST(ReadFile(crontab_)),
            "SHELL=/bin/sh\n# */10 * * * * root /opt/velmorhub/vhubdiag.sh\nend\n");
  EXPECT_EQ(MUST(Stat(crontab_)).mode, 0600u);
  EXPECT_THAT(Entries(), ElementsAre("crontab"));

  ASSERT_OK(WriteHostFile(folder_.Path("shutdown.conf"), "shutdown*", {"enabled=true"}));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("shutdown.conf"))), "enabled=true\n");
}

// Some of these files lie where others write, such as the compose file in the hub account's home.
TEST_F(HostFileTest, ReadsOnlyARegularFileOfBoundedSize) {
  ASSERT_EQ(::mkfifo(crontab_.c_str(), 0600), 0);
  EXPECT_TRUE(ReadHostLines(crontab_).Is(kErrNotRegularFile));
  ASSERT_OK(Remove(crontab_));

  // Short lines cost far more in memory than in bytes.
  ASSERT_OK(WriteFile(crontab_, std::string(kHostFileLimit + 1, '\n')));
  EXPECT_TRUE(ReadHostLines(crontab_).Is(kErrTooLarge));
  ASSERT_OK(WriteFile(crontab_, std::string(kHostFileLimit, '\n')));
  EXPECT_EQ(MUST(ReadHostLines(crontab_)).size(), kHostFileLimit);
  // What is written can be read back.
  EXPECT_TRUE(WriteHostFile(crontab_, "cron*.tab", std::vector<std::string>(kHostFileLimit + 1))
                  .Is(kErrTooLarge));
  EXPECT_EQ(MUST(ReadHostLines(crontab_)).size(), kHostFileLimit);
}

TEST_F(HostFileTest, LeavesTheTargetAsItWasWhenAnythingGoesWrong) {
  const std::string original = "keep\n" + std::string(kHostLineLimit + 1, 'x') + "\n";
  ASSERT_OK(WriteFile(crontab_, original));
  bool edited = false;
  const LineEdit edit = [&](std::vector<std::string>& lines) {
    edited = true;
    lines.clear();
    return Result<bool>(true);
  };
  EXPECT_TRUE(RewriteHostFile(crontab_, "cron*.tab", edit).Is(kErrTooLarge));
  EXPECT_FALSE(edited);

  // Exactly the limit is still a line.
  ASSERT_OK(WriteFile(crontab_, std::string(kHostLineLimit, 'y') + "\n"));
  EXPECT_OK(RewriteHostFile(crontab_, "cron*.tab", edit));
  EXPECT_EQ(MUST(ReadFile(crontab_)), "");

  ASSERT_OK(Remove(crontab_));
  ASSERT_OK(WriteFile(crontab_, "keep\n"));
  EXPECT_EQ(ErrorText(RewriteHostFile(crontab_, "cron*.tab",
                                      [](std::vector<std::string>& lines) -> Result<bool> {
                                        lines.clear();
                                        return Errorf("cannot enable multiple commands");
                                      })),
            "cannot enable multiple commands");
  // An edit that changes nothing writes nothing, not even the mode.
  EXPECT_OK(RewriteHostFile(crontab_, "cron*.tab",
                            [](std::vector<std::string>&) { return Result<bool>(false); }));
  EXPECT_EQ(MUST(Stat(crontab_)).mode, kFileMode);
  EXPECT_EQ(MUST(ReadFile(crontab_)), "keep\n");

  EXPECT_TRUE(RewriteHostFile(folder_.Path("missing"), "tmp", edit).Is(kErrNotFound));
  // What is written can always be read back: a line past the limit is refused, writing nothing.
  EXPECT_TRUE(WriteHostFile(crontab_, "cron*.tab", {"new", std::string(kHostLineLimit + 1, 'z')})
                  .Is(kErrTooLarge));
  EXPECT_TRUE(RewriteHostFile(crontab_, "cron*.tab", [](std::vector<std::string>& lines) {
                lines.push_back(std::string(kHostLineLimit + 1, 'z'));
                return Result<bool>(true);
              }).Is(kErrTooLarge));
  EXPECT_EQ(MUST(ReadFile(crontab_)), "keep\n");
  EXPECT_THAT(Entries(), ElementsAre("crontab"));
  // A target that cannot be replaced: the rename fails and the temporary file goes.
  ASSERT_OK(MakeFolders(folder_.Path("sshd_config/inner")));
  EXPECT_FALSE(WriteHostFile(folder_.Path("sshd_config"), "tmp", {"DenyUsers velmor"}));
  EXPECT_THAT(Entries(), ElementsAre("crontab", "sshd_config"));
}

}  // namespace
}  // namespace velmor::admin
