/*
 * Checks what ends up in the log files and how a request line is laid out. The service log tests
 * write into temporary folders, through a logger of their own or through InitLogger, and flush
 * before they read, since a separate task does the writing. The request line test compares text
 * only and needs no file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "services/admin/logging/request_line.h"
#include "services/admin/logging/service_log.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

TEST(ServiceLogTest, KeepsEachEntryOnItsLine) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = JoinPath(folder.Path(), "coordinator.log");
  auto file = std::make_shared<File>(MUST(File::Create(path, 0600)));
  // Descriptor -1 makes the console write fail at once, so the lines go to the file alone, and the
  // null logs manager is skipped.
  const DualLogger logger(std::make_shared<LineOutput>(file, -1), nullptr);
  logger.Print("no model x\n[Velmor] 2024/05/01 09:30:15 forged\r\n");
  logger.Println({"data sent from", "hub\nforged"});
  logger.Print("ends with a line end\n");
  FlushServiceLog();
  const std::vector<std::string> lines = Split(MUST(ReadFile(path)), "\n");
  // Three entries each end in a line feed, so the split yields a fourth, empty piece.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(" no model x\\n[Velmor] 2024/05/01 09:30:15 forged")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" data sent from hub\\nforged")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" ends with a line end")) << lines[2];
  EXPECT_EQ(lines[3], "");
}

// The dump of request bodies wrote each JSON body of up to 16 MiB whole: 70 logins with names of
// 7 MB made a log of 490 MB.
TEST(ServiceLogTest, CutsEachEntryAsTheLogLayerDoes) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = JoinPath(folder.Path(), "coordinator.log");
  auto file = std::make_shared<File>(MUST(File::Create(path, 0600)));
  const DualLogger logger(std::make_shared<LineOutput>(file, -1), nullptr);
  const std::string name(size_t{7} << 20, 'n');
  logger.Println({R"({"userName":")" + name + R"(","password":"secret"})"});
  logger.Print(R"({"password":")" + name + R"("})");
  FlushServiceLog();
  const std::vector<std::string> lines = Split(MUST(ReadFile(path)), "\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_LT(lines[0].size(), size_t{17} << 10);
  EXPECT_TRUE(lines[0].ends_with(" bytes in all]")) << lines[0].substr(lines[0].size() - 40);
  // The password stands after 7 MiB of name, so the cut removes it.
  EXPECT_EQ(lines[0].find("secret"), std::string::npos);
  EXPECT_LT(lines[1].size(), size_t{17} << 10);
  EXPECT_EQ(lines[1].find("nnn"), std::string::npos);  // The password that lost its end.
}

// The log folder is written by the hub's containers too: a link left at the name of the day's
// file had the service write its log into the link's target, and a pipe kept it from starting.
TEST(ServiceLogTest, WritesThroughNoLinkAndWaitsOnNoPipe) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string outside = folder.Path("outside.txt");
  ASSERT_OK(WriteFile(outside, "kept\n"));
  ASSERT_OK(MakeFolders(folder.Path("log")));
  const std::string day = FormatTime(Time::Now().Local(), "2006-01-02");
  ASSERT_EQ(::symlink(outside.c_str(), folder.Path("log/coordinator-" + day + ".log").c_str()), 0);
  // Opening a pipe for writing blocks until there is a reader, and here there is none.
  ASSERT_EQ(::mkfifo(folder.Path("log/coordinator-err-" + day + ".log").c_str(), 0644), 0);
  // With again false the error log is opened too, so both the link and the pipe are met. Neither
  // makes InitLogger fail: it reports the file and goes on with the output it had.
  ASSERT_OK(InitLogger(folder.Path("log"), false, "test"));
  FlushServiceLog();
  EXPECT_EQ(MUST(ReadFile(outside)), "kept\n");
}

TEST(RequestLineTest, AlignsItsParts) {
  // The line shows local time, so the zone is fixed to get 09:30:15 on any machine.
  Zone::OverrideLocal(Zone::Utc());
  const RequestFacts facts{.start = Time::FromCivil({2024, 5, 1, 9, 30, 15}, Zone::Utc()),
                           .status = 200,
                           .latency = std::chrono::microseconds(1204),
                           .client_address = "127.0.0.1",
                           .method = "GET",
                           .path = "/api/x?a=\"b\""};
  EXPECT_EQ(FormatRequestLine(facts),
            "[resolan] 2024/05/01 - 09:30:15 | 200 |       1.204ms |       127.0.0.1 | GET      "
            "\"/api/x?a=\\\"b\\\"\"\n");
  // 90,500 ms is over a minute, so the half second is dropped and 1m30s is left.
  RequestFacts slow = facts;
  slow.latency = std::chrono::milliseconds(90'500);
  EXPECT_NE(FormatRequestLine(slow).find("|         1m30s |"), std::string::npos);
}

}  // namespace
}  // namespace velmor::admin
