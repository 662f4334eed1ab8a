/*
 * Runs the line reader over small files in both directions and compares the lines, their numbers
 * and the errors with what is expected. Further tests cut a file short under an open reader, offer
 * a pipe and a link, and read entries through NextEntry(). The sizes are chosen around two bounds,
 * the chunk of 4096 bytes and the longest line of 65507.
 */
#include "services/logs/files/line_reader.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/logs/files/stored_entry.h"
#include "support/expect.h"

namespace velmor::logs {
namespace {

using Lines = std::vector<std::string>;

// Each test has a temporary folder of its own, in which Open() writes the content to the one name
// "lines". Read() hands on an error of Next(), which the test of overlong lines relies on.
class LineReaderTest : public testing::Test {
 protected:
  std::unique_ptr<LineReader> Open(std::string_view content, Order order) const {
    MUST(WriteFile(folder_.Path("lines"), content));
    return MUST(LineReader::Open(folder_.Path("lines"), order));
  }

  // Each line behind its number and a blank.
  Result<Lines> Read(std::string_view content, Order order) const {
    const std::unique_ptr<LineReader> reader = Open(content, order);
    Lines lines;
    while (const std::optional<std::string_view> line = TRY(reader->Next())) {
      // The line is copied into the result here, because its view ends with the next call of
      // Next().
      lines.push_back(fmt::format("{} {}", MUST(reader->LineNumber()), *line));
    }
    return lines;
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(LineReaderTest, NumbersLinesFromBothEnds) {
  const struct {
    std::string_view content;
    Lines forwards;
    // Backwards a number is the line feeds plus one, less the lines given so far. "a\nb" has one
    // line feed, so b is 1 + 1 - 1 = 1 and a is 0. In the last case there are four: b is 4, and a
    // is 3 because the empty line between them was not counted.
    Lines backwards;
  } cases[] = {{"", {}, {}},
               {"a\nb\n", {"1 a", "2 b"}, {"2 b", "1 a"}},
               {"a\nb", {"1 a", "2 b"}, {"1 b", "0 a"}},
               {"\na\n\nb\n", {"1 ", "2 a", "3 ", "4 b"}, {"4 b", "3 a"}}};
  for (const auto& [content, forwards, backwards] : cases) {
    EXPECT_EQ(MUST(Read(content, Order::kAsc)), forwards);
    EXPECT_EQ(MUST(Read(content, Order::kDesc)), backwards);
  }
}

TEST_F(LineReaderTest, GivesEveryLineWithinTheLimitBothWays) {
  std::string content;
  char letter = 'a';
  // The sizes lie on both sides of a chunk's end and of its multiples. 65506 is the longest line
  // that can be read forwards, where the line feed counts towards the limit of 65507.
  for (const size_t size : {65506, 1, 3000, 4095, 4096, 4097, 65506, 2049, 8191, 20000}) {
    content += std::string(size, letter++) + "\n";
  }

  const Lines forwards = MUST(Read(content, Order::kAsc));
  Lines backwards = MUST(Read(content, Order::kDesc));
  std::ranges::reverse(backwards);
  ASSERT_EQ(forwards.size(), 10);
  EXPECT_EQ(forwards[6], "7 " + std::string(65506, 'g'));
  EXPECT_TRUE(forwards == backwards);
}

TEST_F(LineReaderTest, AFileThatShrinksWhileReadBackwardsEndsThePass) {
  // Lines longer than a chunk, so that each takes a read further back in the file.
  std::string content;
  // Ten lines of 5001 bytes with their line feeds, 50010 in all.
  for (char letter = 'a'; letter < 'k'; ++letter) content += std::string(5000, letter) + '\n';
  for (const size_t left : {0, 100, 30000}) {
    const std::unique_ptr<LineReader> reader = Open(content, Order::kDesc);
    ASSERT_EQ(MUST(reader->Next()), std::string(5000, 'j'));
    // By now the reader has loaded the file from offset 41818 on, and holds the tail of the "i"
    // line. The chunk before begins at 37722, past even the 30000 bytes that may be left, so the
    // next read comes up short.
    File emptied = MUST(File::Create(folder_.Path("lines")));
    ASSERT_OK(emptied.Write(content.substr(0, left)));

    int lines = 0;
    while (MUST(reader->Next())) ++lines;
    // Nine lines stood before the "j" line, so a pass that was cut short gives fewer.
    EXPECT_LT(lines, 9) << left;
    EXPECT_TRUE(reader->AtEnd());
    // The count of line feeds may now be below that of the lines given. With an empty file and one
    // line given, max(0 + 1, 1) - 1 is 0, and the unsigned number does not wrap.
    EXPECT_OK(reader->LineNumber());
  }
}

// A pipe held the reader for good, and a link read what it led to.
TEST_F(LineReaderTest, OpensOnlyARegularFileOfItsFolder) {
  // The link's target lies in the same folder, and the link is refused even so.
  MUST(WriteFile(folder_.Path("secret"), "secret\n"));
  ASSERT_EQ(::mkfifo(folder_.Path("pipe.log").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(folder_.Path("secret").c_str(), folder_.Path("link.log").c_str()), 0);
  for (const Order order : {Order::kAsc, Order::kDesc}) {
    EXPECT_TRUE(LineReader::Open(folder_.Path("pipe.log"), order).Is(kErrNotRegularFile));
    EXPECT_TRUE(LineReader::Open(folder_.Path("link.log"), order).Is(kErrOutsideFolder));
  }
}

// The lengths differ by one because the forward reader counts the line feed, 65507 + 1, and the
// backward reader does not.
TEST_F(LineReaderTest, RefusesLongerLines) {
  const std::string refusal = "Line exceeds maximum allowed size of 65507 bytes";
  EXPECT_EQ(ErrorText(Read(std::string(65507, 'a') + "\n", Order::kAsc)), refusal);
  EXPECT_EQ(ErrorText(Read(std::string(65508, 'a') + "\n", Order::kDesc)), refusal);
}

TEST_F(LineReaderTest, EntriesAreTheLinesThatParseAndPass) {
  // A priority is the facility times 8 plus the severity: <15> is severity 7 and is filtered out,
  // <14> is 6 and passes. \xE2 opens a character of three bytes, of which two are there, so they
  // are dropped. \xFF is valid nowhere in UTF-8, so the third call fails.
  const auto reader =
      Open("\r\ntext\n<15>debug\n<14>crlf\r\n<14>cut \xE2\x82\n<14>\xFF.\n", Order::kAsc);
  const LineFilter filter = [](const SyslogMessage& message) { return message.severity == 6; };
  EXPECT_EQ(MUST(NextEntry({}, *reader, filter))->line, "<14>crlf");
  EXPECT_EQ(MUST(NextEntry({}, *reader, filter))->line, "<14>cut ");
  EXPECT_FALSE(NextEntry({}, *reader, filter));

  const CancelableContext context = Context().WithCancel();
  context.Cancel();
  // The line is no entry, but the context is checked before it is parsed, so the call fails
  // instead of reaching the end.
  EXPECT_TRUE(NextEntry(context, *Open("a\n", Order::kAsc), filter).Is(kErrCanceled));
}

}  // namespace
}  // namespace velmor::logs
