/*
 * Checks the log from the text of a single line up to the loggers that whole programs use. Tests
 * of levels and settings go through a Manager, tests of one kind of appender call it directly and
 * read its files back from a temporary folder, and tests of messages compare the lines that a
 * CapturedLog holds. EntryAt gives entries a fixed time, and ScopedLocalZone fixes the zone where
 * a local time or a dated file name is compared, since both follow it.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/file_size_testing.h"
#include "base/text.h"
#include "platform/log/log_testing.h"
#include "platform/log/manager.h"
#include "support/expect.h"

namespace velmor::log {
namespace {

using testing::ElementsAre;
using testing::EndsWith;

// The entry only refers to `message`, so the caller's text must outlive it. The fixed level and
// short name make a default line read "INFO (trigger)" after its time.
Entry EntryAt(std::string_view time, std::string_view message) {
  return {MUST(ParseRfc3339(time)), Level::kInfo, message, "fernwick.trigger", "trigger"};
}

TEST(LogTest, FormatsALineInLocalTime) {
  const ScopedLocalZone tokyo("Asia/Tokyo");
  const Entry entry = EntryAt("2024-05-01T04:45:07.0429Z", "100%s");
  // Tokyo is nine hours ahead of UTC, and .0429 seconds are cut to .042, not rounded. The "%s"
  // stays as it is because only the pattern is searched for verbs.
  EXPECT_EQ(FormatLine(entry), "[2024-05-01 13:45:07.042] INFO (trigger) 100%s\n");
  // The width 6 puts two spaces before INFO, and the precision 8 keeps "fernwick" of the category.
  // The unknown verb x yields an empty text, which gets no padding either, so nothing stands
  // between its bars.
  EXPECT_EQ(FormatLine(entry, {"%t|%6[1]l|%.8c|%5x|%%", "15:04", true}),
            "04:45|  INFO|fernwick||%\n");

  // Whatever the texts hold, the entry stays one line.
  Entry forged = EntryAt("2024-05-01T04:45:07.0429Z", "x\n[2024-05-01 13:45:07.042] ERROR\r\n");
  // The "i" is no hex digit, so it ends the escape: the name holds the single control 0x1b and is
  // 8 characters long.
  forged.short_name = "tr\x1bigger";
  // The line feed inside the message is written as a backslash and an "n", while the "\r\n" at its
  // end is trimmed away.
  EXPECT_EQ(FormatLine(forged),
            R"([2024-05-01 13:45:07.042] INFO (tr\x1bigger) x\n[2024-05-01 13:45:07.042] ERROR)"
            "\n");
  // Controls are escaped before the text is measured. The precision therefore cuts inside the
  // escape, and the width 9 adds no space to a name that has grown from 8 to 11 characters.
  EXPECT_EQ(FormatLine(forged, {"%.4s|%9s"}), R"(tr\x|tr\x1bigger)"
                                              "\n");
}

TEST(LogTest, TheLongestConfiguredBeginningDecidesOnceAndForAll) {
  Manager manager;
  // Asked for before Configure, to show below that the settings do not reach a category already in
  // use.
  const Logger early = manager.NewLogger("a.early");
  ASSERT_OK(manager.Configure({.loggers = {",WARN,stdout", "a,debug,stdout", "a.b,ERROR,stdout"}}));

  // A beginning is compared as plain text and needs no dot after it, so "application" falls under
  // "a". "a.b.c" fits both "a" and "a.b" and takes ERROR from the longer one; "other" fits only
  // the empty beginning, at WARN.
  EXPECT_TRUE(manager.NewLogger("application").Is(Level::kDebug));
  EXPECT_FALSE(manager.NewLogger("a.b.c").Is(Level::kWarn));
  EXPECT_TRUE(manager.NewLogger("other").Is(Level::kWarn));
  EXPECT_FALSE(manager.NewLogger("other").Is(Level::kInfo));
  // The settings would give "a.early" the level DEBUG, but what was decided at its first request
  // holds for later requests too.
  EXPECT_FALSE(early.NewLogger("a.early").Is(Level::kError));

  // Without this entry the category would fall to the empty beginning and its WARN. The list of
  // appenders may be empty here, as Is() looks at the level alone.
  manager.AddLogger("log_test", Level::kTrace, {});
  EXPECT_TRUE(early.NewLogger("").Is(Level::kTrace));  // Named after this file.
}

TEST(LogTest, RefusesBadSettings) {
  // Kinds of appender are matched in their exact letter case, so "File" is refused where "file" is
  // known. Levels are read in any case, and "Loud" fails because no level has that name.
  const std::pair<Settings, std::string_view> cases[] = {
      {{.appenders = {"x"}}, "logu: invalid log appender: x"},
      {{.appenders = {"x,File,y"}}, R"(logu: invalid log appender kind: "File")"},
      {{.appenders = {"x,file"}}, "logu: need filename for file kind: x,file"},
      {{.loggers = {"a,INFO"}}, "logu: invalid log logger: a,INFO"},
      {{.loggers = {"a,Loud,x"}}, R"(logu: invalid log level: unknown level: "Loud")"},
  };
  for (const auto& [settings, message] : cases) {
    // Each case gets a new Manager, so nothing carries over from the one before.
    EXPECT_EQ(ErrorText(Manager().Configure(settings)), message);
  }
}

TEST(LogTest, AFailingAppenderStopsLaterOnesButAnUnknownOrUnopenedOneDoesNot) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  Manager manager;
  // No descriptor has the number -1, so each write through this appender fails.
  manager.AddAppender("broken", NewWriterAppender(-1));
  // "unopened" is given the folder itself as its file, which cannot be opened for writing, and
  // "new/a" lies in a folder that does not exist yet.
  ASSERT_OK(manager.Configure({
      .appenders = {"a,file," + folder.Path("new/a"), "b,file," + folder.Path("b"),
                    "unopened,file," + folder.Path()},
      .loggers = {",INFO,unknown,unopened,a,broken,b"},
  }));

  // The logger passes over the first two names, writes to "a" and ends at "broken" with its error,
  // so "b" gets nothing.
  EXPECT_EQ(ErrorText(manager.NewLogger("").Append(Level::kWarn, "hello")),
            R"(logu: appender "broken": logu: failed to write: write: bad file descriptor)");
  EXPECT_THAT(MUST(ReadFile(folder.Path("new/a"))), EndsWith("] WARN (log_test) hello\n"));
  EXPECT_EQ(MUST(ReadFile(folder.Path("b"))), "");
}

TEST(LogTest, DatedFilesFollowTheWholeDateAndLoseNothingWhenOneCannotBeOpened) {
  const ScopedLocalZone utc("UTC");
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // Both dates fall on the 5th, so an appender that compared only the day of the month would stay
  // in May's file.
  const std::string may = folder.Path("d-2024-05-05.log");
  const std::string june = folder.Path("d-2024-06-05.log");
  const auto appender = NewDatedFileAppender(folder.Path("d-%s.log"));

  ASSERT_OK(appender->Append(EntryAt("2024-05-05T10:00:00Z", "first")));
  // A folder at the name of June's file keeps that file from being opened.
  ASSERT_OK(MakeFolder(june));
  ASSERT_OK(appender->Append(EntryAt("2024-06-05T10:00:00Z", "blocked")));
  ASSERT_OK(Remove(june));
  // The same day as the entry before: the new file has to be tried again, not given up until the
  // date next changes.
  ASSERT_OK(appender->Append(EntryAt("2024-06-05T10:00:01Z", "third")));

  EXPECT_THAT(MUST(ReadFile(may)),
              EndsWith("first\n[2024-06-05 10:00:00.000] INFO (trigger) blocked\n"));
  EXPECT_EQ(MUST(ReadFile(june)), "[2024-06-05 10:00:01.000] INFO (trigger) third\n");
}

// Containers write the log folders too, and may leave a link or a pipe at the name of a day.
TEST(LogTest, DatedFilesAreWrittenThroughNoLinkAndNeverWaitOnAPipe) {
  const ScopedLocalZone utc("UTC");
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string outside = folder.Path("outside.txt");
  ASSERT_OK(WriteFile(outside, "kept\n"));
  ASSERT_EQ(::symlink(outside.c_str(), folder.Path("d-2024-06-05.log").c_str()), 0);
  // Opening a pipe for writing normally waits until someone reads from it. Nobody does here, so an
  // appender that waited would hang the test.
  ASSERT_EQ(::mkfifo(folder.Path("d-2024-06-06.log").c_str(), 0644), 0);
  const auto appender = NewDatedFileAppender(folder.Path("d-%s.log"));

  // This entry opens a regular file first, which gives the next two somewhere to go.
  ASSERT_OK(appender->Append(EntryAt("2024-06-04T10:00:00Z", "first")));
  ASSERT_OK(appender->Append(EntryAt("2024-06-05T10:00:00Z", "linked")));
  ASSERT_OK(appender->Append(EntryAt("2024-06-06T10:00:00Z", "piped")));

  EXPECT_EQ(MUST(ReadFile(outside)), "kept\n");
  EXPECT_THAT(MUST(ReadFile(folder.Path("d-2024-06-04.log"))),
              EndsWith("first\n[2024-06-05 10:00:00.000] INFO (trigger) linked\n"
                       "[2024-06-06 10:00:00.000] INFO (trigger) piped\n"));
}

// A file named in the settings may lie in such a folder as well.
TEST(LogTest, AFileIsWrittenThroughNoLinkAndNeverWaitsOnAPipe) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string outside = folder.Path("outside.txt");
  ASSERT_OK(WriteFile(outside, "kept\n"));
  ASSERT_EQ(::symlink(outside.c_str(), folder.Path("linked.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(folder.Path("piped.log").c_str(), 0644), 0);

  for (const std::string_view name : {"linked.log", "piped.log"}) {
    // There is no earlier file to fall back on, so the entry is dropped and Append still succeeds.
    // For the pipe, returning at all is what is tested.
    ASSERT_OK(NewFileAppender(folder.Path(name))->Append(EntryAt("2024-06-04T10:00:00Z", "x")));
  }
  EXPECT_EQ(MUST(ReadFile(outside)), "kept\n");
}

TEST(LogTest, LinesOfThreadsThatWriteAtOnceStayWhole) {
  const ScopedLocalZone utc("UTC");
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::shared_ptr<Appender> appenders[] = {NewFileAppender(folder.Path("plain.log")),
                                                 NewDatedFileAppender(folder.Path("d-%s.log"))};
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  // With its time, level and name each line takes 342 bytes. All are alike, so the order of the
  // threads does not matter, but a line broken into by another shows up in the comparison.
  const std::string text(300, 'x');
  for (const std::shared_ptr<Appender>& appender : appenders) {
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&] {
        for (int line = 0; line < kLines; ++line) {
          ASSERT_OK(appender->Append(EntryAt("2024-05-05T10:00:00Z", text)));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (const std::string_view file : {"plain.log", "d-2024-05-05.log"}) {
    const std::vector<std::string> lines = Split(MUST(ReadFile(folder.Path(file))), "\n");
    // The 4000 lines each end in a line feed, so the split gives one more, empty piece, which the
    // loop below leaves out.
    ASSERT_EQ(lines.size(), kThreads * kLines + 1) << file;
    for (size_t index = 0; index + 1 < lines.size(); ++index) {
      ASSERT_EQ(lines[index], "[2024-05-05 10:00:00.000] INFO (trigger) " + text) << file;
    }
  }
}

// A bound of the file's size cuts a write short as a full disk does, where a file's last block
// ends.
TEST(LogTest, ALineThatAFullDiskCutsShortLeavesNoPartForTheNextToContinue) {
  const ScopedLocalZone utc("UTC");
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::shared_ptr<Appender> appenders[] = {NewFileAppender(folder.Path("plain.log")),
                                                 NewDatedFileAppender(folder.Path("d-%s.log"))};
  // Returns how many of the two appenders took the entry, so 2 means both and 0 neither.
  const auto append_each = [&](std::string_view time, std::string_view message) {
    int appended = 0;
    for (const std::shared_ptr<Appender>& appender : appenders) {
      appended += appender->Append(EntryAt(time, std::string(message))) ? 1 : 0;
    }
    return appended;
  };
  // The status tells which step failed: 2 for setting or lifting the bound, 3 for the first line,
  // 4 for a long line that was accepted, 5 for the line after it.
  const int status = FullDiskInChild([&](const FileSizeBound& bound) {
    if (append_each("2024-05-05T10:00:00Z", "first") != 2) return 3;
    // The first line takes 47 bytes, so a bound of 100 leaves room for 53 of the next line's 242:
    // its write begins but cannot be completed.
    if (!bound.Set(100)) return 2;
    if (append_each("2024-05-05T10:00:01Z", std::string(200, 'x')) != 0) return 4;
    if (!bound.Lift()) return 2;
    return append_each("2024-05-05T10:00:02Z", "after") == 2 ? 0 : 5;
  });
  ASSERT_EQ(status, 0);
  for (const std::string_view file : {"plain.log", "d-2024-05-05.log"}) {
    // The part of the long line that fitted must be gone, or "after" would stand behind it on the
    // same line.
    EXPECT_EQ(MUST(ReadFile(folder.Path(file))),
              "[2024-05-05 10:00:00.000] INFO (trigger) first\n"
              "[2024-05-05 10:00:02.000] INFO (trigger) after\n")
        << file;
  }
}

TEST(LogTest, FreeFunctionsUseTheProcessLogger) {
  const CapturedLog captured;
  Trace("{} of {}", 1, std::string("two"));
  // The port goes into the structured data, which the captured text does not show. Without its
  // namespace, Error would name the logging function here, not the one that makes an error value.
  With("port", 80).Error("failed: {}", velmor::Error("refused"));
  EXPECT_THAT(captured.Lines(), ElementsAre("TRACE 1 of two", "ERROR failed: refused"));
}

TEST(LogTest, PrefixesComeBeforeTheMessageInTheOrderGiven) {
  const CapturedLog captured;
  const Logger request = captured.GetLogger().WithPrefix("[1a2b3c4d] ");
  request.Info("{}", "started");
  request.WithPrefix("(call) ").Warn("slow");
  // WithPrefix returns a new logger, so the captured one still writes without a prefix.
  captured.GetLogger().Info("plain");
  EXPECT_THAT(captured.Lines(),
              ElementsAre("INFO [1a2b3c4d] started", "WARN [1a2b3c4d] (call) slow", "INFO plain"));
}

// An 8 MiB body quoted in an error was written whole, as one line of 8,388,803 bytes.
TEST(LogTest, CutsEveryEntryAtItsBoundAndSaysHowLongItWas) {
  const CapturedLog captured;
  const std::string body(size_t{8} << 20, 'x');
  captured.GetLogger().Error("failed to convert [{}]", body);
  // One byte past the bound is enough for a cut, also for a message that needs no formatting.
  captured.GetLogger().Append(Level::kWarn, std::string(kMaxEntrySize + 1, 'y')).Ignore();
  // A character is not cut in two, and a secret that loses its end stays hidden.
  captured.GetLogger().WithEntryLimit(3).Info("{}", "ab\u00e9\u00e9");
  captured.GetLogger().WithEntryLimit(4).Info("{}", "ab\u00e9\u00e9");
  // The doubled braces are fmt's way to write single ones. The message has 13 bytes before the
  // password, 100 of it and 2 after, 115 in all; the cut at 20 keeps seven letters of the password
  // and loses its closing quote.
  captured.GetLogger().WithEntryLimit(20).Info(R"({{"password":"{}"}})", std::string(100, 's'));
  captured.GetLogger().WithEntryLimit(size_t{16} << 20).Info("{}", body);

  const std::vector<std::string> lines = captured.Lines();
  ASSERT_EQ(lines.size(), 6);
  // The bound covers the whole message, so the 19 bytes of its beginning leave room for 16365 of
  // the body. The full length is 19 + 8388608 + 1.
  EXPECT_EQ(lines[0],
            "ERROR failed to convert [" +
                std::string(kMaxEntrySize - std::string_view("failed to convert [").size(), 'x') +
                " [... 8388628 bytes in all]");
  EXPECT_EQ(lines[1], "WARN " + std::string(kMaxEntrySize, 'y') + " [... 16385 bytes in all]");
  EXPECT_EQ(lines[2], "INFO ab [... 6 bytes in all]");
  EXPECT_EQ(lines[3], "INFO ab\u00e9 [... 6 bytes in all]");
  EXPECT_EQ(lines[4], R"(INFO {"password":"**** [... 115 bytes in all])");
  // A bound above the message's length leaves it whole with no note; the 5 more bytes are "INFO ".
  EXPECT_EQ(lines[5].size(), body.size() + 5);
}

}  // namespace
}  // namespace velmor::log
