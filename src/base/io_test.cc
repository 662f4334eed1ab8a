/*
 * Checks that readers give the same bytes however a source cuts them up, and that each ending has
 * its own result: a limit, a cut stream, a clean end. Small sources stand in for a file or a
 * socket, one of them giving short reads and another making its bytes as they are asked for. Two
 * tests open a MemoryAccount on the thread, so they depend on the program's operator new charging
 * what a read allocates.
 */
#include "base/io.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/io_testing.h"
#include "base/memory_account.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(IoTest, ReadsLinesAcrossChunks) {
  StringReader source("first line\n\nlast");
  BufferedReader reader(source, 3);
  // Chunks of 3 bytes pass the 4 asked for only at 6, and Peek() gives all that is buffered.
  // Nothing is consumed, so the first line below is still whole.
  EXPECT_EQ(MUST(reader.Peek(4)), "first ");
  for (const std::string_view line : {"first line\n", "\n", "last", ""}) {
    // The limit counts the line feed: "first line\n" is exactly 11 bytes and still fits.
    EXPECT_EQ(MUST(reader.ReadLine(11)), line);
  }

  StringReader long_source("too long\n");
  // Eight letters and the line feed make 9 bytes, one over the limit.
  EXPECT_TRUE(BufferedReader(long_source, 3).ReadLine(8).Is(kErrTooLarge));
}

// Gives 64 MiB of one line, as a device or a file without line feeds may.
class EndlessLine : public Reader {
 public:
  Result<size_t> Read(std::span<char> buffer) override {
    // Once nothing is left the count is 0, the end of the stream, so a read that nothing stops
    // still finishes, and the test fails instead of hanging.
    const size_t count = std::min(buffer.size(), left_);
    std::fill_n(buffer.data(), count, 'x');
    left_ -= count;
    return count;
  }

 private:
  size_t left_ = size_t{64} << 20;
};

// A line that outgrows its request's memory ends the read with the account's cause, where waiting
// for its line feed would hold ever more.
TEST(IoTest, ALineStopsAtItsRequestsShareOfMemory) {
  MemoryRoom room(size_t{64} << 20, size_t{8} << 20);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  const MemoryAccount::Scope scope(account);
  EndlessLine source;
  // ReadLine() has no limit of its own here, so kErrTooLarge can come only from the account, whose
  // share is 8 MiB of the 64 MiB on offer.
  EXPECT_TRUE(BufferedReader(source).ReadLine().Is(kErrTooLarge));
}

TEST(IoTest, TellsACleanEndFromACutStream) {
  StringReader reader("abcde");
  EXPECT_EQ(MUST(ReadExactly(reader, 3)), "abc");
  // Two bytes are left, so the stream ends after the first byte. Room for the whole declared count
  // could not be allocated up front. The failed read uses up "de", which leaves the next one at a
  // clean end.
  EXPECT_TRUE(ReadExactly(reader, size_t{1} << 60).Is(kErrUnexpectedEnd));
  EXPECT_TRUE(ReadExactly(reader, 1).Is(kErrEndOfStream));
}

TEST(IoTest, ReadsUpToACountOrTheEnd) {
  StringReader reader(std::string(20000, 'x'));
  EXPECT_EQ(MUST(ReadUpTo(reader, 12000)).size(), 12000U);
  EXPECT_EQ(MUST(ReadUpTo(reader, 12000)).size(), 8000U);
  const std::string held = "abcdefgh";
  ViewReader view(held);
  EXPECT_EQ(MUST(ReadUpTo(view, 5)), "abcde");
  EXPECT_EQ(MUST(ReadUpTo(view, 5)), "fgh");
  EXPECT_EQ(MUST(ReadUpTo(view, 5)), "");
  // A reader that has ended keeps giving the end.
  EXPECT_EQ(MUST(ReadUpTo(reader, 12000)), "");
}

// Gives at most `piece` bytes at each read, as a socket may.
class TrickleReader : public Reader {
 public:
  // `piece` must be above 0, since a read of 0 bytes would mean the end.
  TrickleReader(std::string data, size_t piece) : source_(std::move(data)), piece_(piece) {}

  Result<size_t> Read(std::span<char> buffer) override {
    return source_.Read(buffer.first(std::min(buffer.size(), piece_)));
  }

 private:
  StringReader source_;
  size_t piece_;
};

TEST(IoTest, ReadsAllInPiecesUpToALimit) {
  // Sizes are paired with a limit equal to them and one a byte lower, as 4097 with 4097 and 4096:
  // the limit itself is still allowed.
  const struct {
    size_t size;
    size_t piece;
    size_t limit;
    bool fits;
  } cases[] = {
      {0, 1, 0, true},
      {300, 7, 300, true},
      {300, 7, 299, false},
      {4096, 1000, 4096, true},
      {4097, 1000, 4097, true},
      {4097, 1000, 4096, false},
      {100000, 3000, 100000, true},
      {100000, 65536, 99999, false},
  };
  for (const auto& [size, piece, limit, fits] : cases) {
    std::string data(size, 'x');
    // Marks every 97th byte, 'a' at 0, 't' at 97, 'm' at 194, so that pieces lost or put in the
    // wrong order show in the comparison.
    for (size_t at = 0; at < size; at += 97) data[at] = static_cast<char>('a' + at % 26);
    TrickleReader reader(data, piece);
    const Result<std::string> read = ReadAll(reader, limit);
    if (fits) {
      EXPECT_EQ(MUST(read), data) << size;
    } else {
      EXPECT_TRUE(read.Is(kErrTooLarge)) << size;
    }
  }
}

TEST(IoTest, ReadsAStreamOfKnownLengthWhateverItTurnsOutToBe) {
  // `expected` is only a hint about the length, while `limit` binds. In the last case the 100
  // bytes would fit in 150, but the announced 200 do not.
  const struct {
    size_t size;
    size_t expected;
    size_t limit;
    bool fits;
  } cases[] = {
      {100000, 100000, 100000, true},
      {99000, 100000, 100000, true},  // Shrunk since its length was taken.
      {0, 100000, 100000, true},
      {100001, 100000, 200000, true},  // Grown meanwhile.
      {300000, 100000, 300000, true},
      {100001, 100000, 100000, false},
      {300000, 100000, 299999, false},
      {100, 200, 150, false},  // A length past the limit is refused before any reading.
  };
  for (const auto& [size, expected, limit, fits] : cases) {
    std::string data(size, 'x');
    for (size_t at = 0; at < size; at += 97) data[at] = static_cast<char>('a' + at % 26);
    TrickleReader reader(data, 3000);
    const Result<std::string> read = ReadAll(reader, limit, expected);
    if (fits) {
      EXPECT_EQ(MUST(read), data) << size << " of " << expected;
    } else {
      EXPECT_TRUE(read.Is(kErrTooLarge)) << size << " of " << expected;
    }
  }
}

// A text that grows as it reads holds its old room and the new one, twice its size, at each step:
// a stream whose length is known costs its own size.
TEST(IoTest, AStreamOfKnownLengthCostsItsOwnSize) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::string data(6 * kMiB, 'x');
  MemoryRoom room(256 * kMiB, 64 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  // The reader copies the data before the Scope begins, so the account is charged for the result
  // and not for its source.
  TrickleReader reader(data, 32 * 1024);
  {
    const MemoryAccount::Scope charged(account);
    EXPECT_EQ(MUST(ReadAll(reader, data.size(), data.size())).size(), data.size());
  }
  // The spare MiB allows for the steps in which memory is counted. Growing by doubling from 4 to 8
  // MiB would hold 12 at once and fail here.
  EXPECT_LT(account->Peak(), data.size() + kMiB);
}

TEST(IoTest, DiscardsToTheEndAndCountsWhatItRead) {
  TrickleReader whole(std::string(100000, 'x'), 3000);
  EXPECT_EQ(MUST(Discard(whole)), 100000u);

  StringReader empty("");
  EXPECT_EQ(MUST(Discard(empty)), 0u);
}

TEST(IoTest, HoldsWritesBackUntilEnoughHaveGathered) {
  WriteLog target;
  HoldingWriter held(target, 5);
  ASSERT_OK(held.Write("ab"));
  ASSERT_OK(held.Write("cd"));
  EXPECT_TRUE(target.writes.empty());
  // Four bytes are below the hold of 5; these two make six, which leave as one write.
  ASSERT_OK(held.Write("ef"));
  ASSERT_OK(held.Write("g"));
  ASSERT_OK(held.Finish());
  EXPECT_EQ(target.writes, (std::vector<std::string>{"abcdef", "g"}));

  WriteLog few;
  HoldingWriter short_reply(few, 5);
  ASSERT_OK(short_reply.Write("ab"));
  ASSERT_OK(short_reply.Finish());
  // A second Finish() must neither send "ab" again nor add an empty write.
  ASSERT_OK(short_reply.Finish());
  EXPECT_EQ(few.writes, (std::vector<std::string>{"ab"}));
}

}  // namespace
}  // namespace velmor
