#include "base/io.h"

#include "support/expect.h"

namespace velmor {
namespace {

TEST(IoTest, ReadsLinesAcrossChunks) {
  StringReader source("first line\n\nlast");
  BufferedReader reader(source, 3);
  EXPECT_EQ(MUST(reader.Peek(4)), "first ");
  for (const std::string_view line : {"first line\n", "\n", "last", ""}) {
    EXPECT_EQ(MUST(reader.ReadLine(11)), line);
  }

  StringReader long_source("too long\n");
  EXPECT_TRUE(BufferedReader(long_source, 3).ReadLine(8).Is(kErrTooLarge));
}

TEST(IoTest, TellsACleanEndFromACutStream) {
  StringReader reader("abcde");
  EXPECT_EQ(MUST(ReadExactly(reader, 3)), "abc");
  EXPECT_TRUE(ReadExactly(reader, size_t{1} << 60).Is(kErrUnexpectedEnd));
  EXPECT_TRUE(ReadExactly(reader, 1).Is(kErrEndOfStream));
}

TEST(IoTest, ReadsUpToACountOrTheEnd) {
  StringReader reader(std::string(20000, 'x'));
  EXPECT_EQ(MUST(ReadUpTo(reader, 12000)).size(), 12000U);
  EXPECT_EQ(MUST(ReadUpTo(reader, 12000)).size(), 8000U);
  EXPECT_EQ(MUST(ReadUpTo(reader, 12000)), "");
}

}  // namespace
}  // namespace velmor
