/*
 * Checks byte order, reads off byte boundaries, failures that stick and dump parsing, mostly on
 * short inputs written as dumps.
 */
#include "base/bytes.h"

#include "support/expect.h"

namespace velmor {
namespace {

TEST(ByteReaderTest, ReadsNumbersInEitherOrder) {
  const std::string data = BytesFromDump("34 12  34 12  FE FF FF  00 00 C0 3F  61 62");
  ByteReader reader(data, ByteOrder::kLittle);

  EXPECT_EQ(reader.Uint16(), 0x1234);
  EXPECT_EQ(reader.Uint16(ByteOrder::kBig), 0x3412);
  EXPECT_EQ(reader.Int(3), -2);
  EXPECT_EQ(reader.Float32(), 1.5F);
  EXPECT_EQ(reader.Rest(), "ab");
  EXPECT_OK(reader.Check());
}

TEST(ByteReaderTest, ReadsAcrossByteBoundaries) {
  const std::string data = BytesFromDump("AB CD EF 81");
  ByteReader reader(data, ByteOrder::kLittle);

  reader.SkipBits(4);
  // Past the first four bits come BC DE, which read as little-endian give 0xDEBC. The bits left
  // are F 8 1, so five ones follow, then a zero.
  EXPECT_EQ(reader.Uint16(), 0xDEBC);
  EXPECT_EQ(reader.Bits(5), 0b11111U);
  EXPECT_FALSE(reader.Bit());
  EXPECT_EQ(reader.RemainingBits(), 6U);
  EXPECT_EQ(reader.Remaining(), 1U);
}

TEST(ByteReaderTest, KeepsTheFirstFailureAndReadsNothingAfterIt) {
  ByteReader reader("\x07", ByteOrder::kBig);
  // Copied before anything fails, so each copy starts without a recorded failure.
  ByteReader oversized = reader;
  ByteReader huge = reader;

  EXPECT_EQ(reader.Uint16(), 0);
  EXPECT_EQ(reader.Uint8(), 0);
  EXPECT_EQ(reader.Uint(9), 0U);
  // A failed read leaves the cursor in place, so the byte still counts as unread.
  EXPECT_EQ(reader.Remaining(), 1U);
  EXPECT_TRUE(reader.Check().Is(kErrBufferTooShort));

  EXPECT_EQ(oversized.Int(9), 0);
  EXPECT_TRUE(oversized.Check().Is(kErrInvalidSize));

  // In 64 bits this count times 8 wraps to 0, which would pass as an empty read.
  EXPECT_EQ(huge.Bytes(size_t{1} << 61), "");
  EXPECT_TRUE(huge.Check().Is(kErrBufferTooShort));
}

TEST(ByteWriterTest, WritesNumbersInEitherOrder) {
  ByteWriter writer(ByteOrder::kLittle);
  // AA lies above the low three bytes and is dropped.
  writer.Uint16(0x1234).Uint(0xAA010203, 3, ByteOrder::kBig).Zeros(1).Bytes("a");
  EXPECT_EQ(DumpBytes(writer.Data()), "34 12 01 02 03 00 61");
}

TEST(BytesFromDumpTest, StopsAtTheFirstPairThatIsNotHexadecimal) {
  EXPECT_EQ(BytesFromDump("6 1 6a 6"), "aj");
  EXPECT_EQ(BytesFromDump("61 6x 62"), "a");
  EXPECT_EQ(BytesFromDump("-1"), "");
}

}  // namespace
}  // namespace velmor
