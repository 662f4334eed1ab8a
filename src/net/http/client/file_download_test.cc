/*
 * Runs downloads from a test server into temporary folders and checks the outcome, the progress
 * and what the folder then holds. The request's path chooses whether the handler answers in full,
 * holds the reply open, cuts it short or sends without end. The flags and counters that handlers
 * share with a test are atomic, and are declared before the server so that they outlive it. The
 * cancel tests wait until the first bytes are counted, so that the cancel meets a body under way.
 */
#include "net/http/client/file_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

// A refused name comes back as an error, which value_or("") turns into the empty text of the
// table. The backslashes are doubled once for C++ and once more as the escape of the header's
// quoted string.
TEST(DownloadFileNameTest, KeepsTheLastElementOnly) {
  const struct {
    std::string_view url;
    std::string_view disposition;
    std::string expected;  // Empty: refused.
  } cases[] = {
      {"https://h/files/people.zip?x=1", "", "people.zip"},
      {"https://h/a", "attachment; filename=\"crowd.2.zip\"", "crowd.2.zip"},
      {"https://h/a", "attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"https://h/a", "attachment; filename=\"..\\\\..\\\\boot.ini\"", "boot.ini"},
      {"https://h/a", "attachment; filename=\"..\"", ""},
      {"https://h/a", "attachment; filename=\"dir/.\"", ""},
      {"https://h/", "", ""},
      {"https://h/files/..", "", ""},
  };
  for (const auto& [url, disposition, expected] : cases) {
    const Result<std::string> name = DownloadFileName(url, disposition);
    EXPECT_EQ(name.value_or(""), expected) << url << " " << disposition;
  }
}

TEST(FileDownloadTest, SavesUnderTheServersNameAndCanBeCancelled) {
  std::atomic<bool> release = false;
  TestServer server([&release](Request& request) -> Result<Response> {
    if (request.Path() == "/slow") {
      return StreamResponse("application/zip", [&release](BodyWriter& writer) -> Status {
        TRY(writer.Write("begun"));
        // Without the flush the five bytes might stay in a buffer, and the test would not see them
        // counted.
        TRY(writer.Flush());
        while (!release) std::this_thread::sleep_for(10ms);
        return {};
      });
    }
    if (request.Path() == "/missing") return TextResponse("no", 404);
    Response response = ContentResponse("application/zip", "zip bytes");
    response.headers.Set("Content-Disposition", "attachment; filename=\"../named.zip\"");
    return response;
  });
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  TaskGroup tasks;
  const Client client;

  auto done = MUST(FileDownload::Start(tasks, client, server.Url("/any"), folder.Path()));
  done->Wait();
  ASSERT_OK(done->Outcome());
  EXPECT_EQ(MUST(ReadFile(JoinPath(folder.Path(), "named.zip"))), "zip bytes");
  // Both figures are the 9 bytes of "zip bytes".
  EXPECT_EQ(done->Current().total, 9u);
  EXPECT_EQ(done->Current().done, 9u);

  auto missing = MUST(FileDownload::Start(tasks, client, server.Url("/missing"), folder.Path()));
  missing->Wait();
  EXPECT_EQ(ErrorText(Result<void>(missing->Outcome())), "bad status: 404 Not Found");

  auto slow = MUST(FileDownload::Start(tasks, client, server.Url("/slow"), folder.Path()));
  ASSERT_TRUE(Eventually([&] { return slow->Current().done == 5; }));
  EXPECT_FALSE(slow->Wait(10ms));
  slow->Cancel();
  slow->Wait();
  EXPECT_TRUE(slow->Outcome().error().Is(kErrCanceled));
  // Lets the handler leave its loop, which nothing else ends.
  release = true;
}

TEST(FileDownloadTest, AFailedOrCancelledDownloadLeavesThePackageOfItsNameAlone) {
  std::atomic<bool> release = false;
  TestServer server([&release](Request& request) -> Result<Response> {
    const bool cut = request.Path() == "/broken.zip";
    Response response =
        StreamResponse("application/zip", [&release, cut](BodyWriter& writer) -> Status {
          TRY(writer.Write("new"));
          TRY(writer.Flush());
          if (cut) return Error("the source went away");
          while (!release) std::this_thread::sleep_for(10ms);
          return {};
        });
    // More than the 3 bytes sent, so that neither reply can pass for a whole one.
    response.length = 100;
    return response;
  });
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  using std::string_literals::operator""s;
  // The s suffix keeps the zero byte and what follows it; a plain literal would end there when
  // turned into a string.
  const std::string old_package = "PK\x03\x04 old package\0bytes"s;
  for (const std::string_view name : {"broken.zip", "slow.zip"}) {
    ASSERT_OK(WriteFile(JoinPath(folder.Path(), name), old_package));
  }
  TaskGroup tasks;
  const Client client;

  auto broken = MUST(FileDownload::Start(tasks, client, server.Url("/broken.zip"), folder.Path()));
  broken->Wait();
  EXPECT_FALSE(broken->Outcome());

  auto slow = MUST(FileDownload::Start(tasks, client, server.Url("/slow.zip"), folder.Path()));
  ASSERT_TRUE(Eventually([&] { return slow->Current().done == 3; }));
  slow->Cancel();
  slow->Wait();
  EXPECT_TRUE(slow->Outcome().error().Is(kErrCanceled));
  release = true;

  // The exact list shows that no work file stays behind. It is sorted so that the order of the
  // listing does not matter.
  std::vector<std::string> names;
  for (const FolderEntry& entry : MUST(ListFolder(folder.Path()))) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"broken.zip", "slow.zip"}));
  for (const std::string_view name : {"broken.zip", "slow.zip"}) {
    EXPECT_EQ(MUST(ReadFile(JoinPath(folder.Path(), name))), old_package) << name;
  }
}

TEST(FileDownloadTest, AReplyPastItsLimitsFailsAndLeavesThePackageOfItsNameAlone) {
  // What the handler has written so far, which tells whether a failed download also stops the
  // sending.
  std::atomic<uint64_t> sent = 0;
  TestServer server([&sent](Request& request) -> Result<Response> {
    if (request.Path() == "/silent.zip") {
      // Far longer than the 200 ms that the client waits for the head, so the time-out comes
      // first.
      TRY(request.GetContext().Sleep(10s));
      return EmptyResponse();
    }
    Response response = StreamResponse("application/zip", [&sent](BodyWriter& writer) -> Status {
      const std::string piece(1 << 16, 'x');
      // Ends only when a write fails, as it does once the client has gone.
      while (true) {
        TRY(writer.Write(piece));
        sent += piece.size();
      }
    });
    // 1 GiB against a limit of 1 MiB: the head alone is enough to refuse it.
    if (request.Path() == "/declared.zip") response.length = 1 << 30;
    return response;
  });
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  TaskGroup tasks;
  const Client client;
  const FileDownloadLimits limits{.reply_timeout = 200ms, .max_size = 1 << 20};
  const struct {
    std::string_view name;
    const ErrorKind* expected;
  } cases[] = {{"endless.zip", &kErrTooLarge},
               {"declared.zip", &kErrTooLarge},
               {"silent.zip", &kErrDeadlineExceeded}};
  for (const auto& [name, expected] : cases) {
    const std::string path = JoinPath(folder.Path(), name);
    ASSERT_OK(WriteFile(path, "old package"));
    sent = 0;
    auto download = MUST(FileDownload::Start(tasks, client, server.Url("/" + std::string(name)),
                                             folder.Path(), limits));
    download->Wait();
    const Status outcome = download->Outcome();
    ASSERT_FALSE(outcome) << name;
    EXPECT_TRUE(outcome.error().Is(*expected)) << name << ": " << outcome.error().Text();
    // The piece that would pass 1 MiB is refused before it is counted.
    EXPECT_LE(download->Current().done, limits.max_size) << name;
    // What the sockets hold on the way comes on top of the limit.
    EXPECT_LT(sent, limits.max_size + (8 << 20)) << name;
    EXPECT_EQ(MUST(ReadFile(path)), "old package") << name;
  }

  // Without a bound of its own a download ends at the disk's room, a declared length at once.
  constexpr uint64_t kRoom = 4 << 20;
  // 4 MiB of room. With no max_size set, the endless body fails once that is used up, and the
  // declared 1 GiB when its room is reserved.
  const ScopedEnvironment room("VELMOR_DISK_ROOM", std::to_string(kRoom));
  for (const std::string name : {"endless.zip", "declared.zip"}) {
    sent = 0;
    auto download = MUST(FileDownload::Start(tasks, client, server.Url("/" + name), folder.Path()));
    download->Wait();
    const Status outcome = download->Outcome();
    ASSERT_FALSE(outcome) << name;
    EXPECT_TRUE(outcome.error().Is(kErrInsufficientStorage))
        << name << ": " << outcome.error().Text();
    EXPECT_LT(sent, kRoom + (8 << 20)) << name;
    EXPECT_EQ(MUST(ReadFile(JoinPath(folder.Path(), name))), "old package") << name;
  }
  // The three old packages and nothing else: no failed download left a work file.
  EXPECT_EQ(MUST(ListFolder(folder.Path())).size(), 3u);
}

}  // namespace
}  // namespace velmor::http
