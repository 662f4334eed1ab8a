/*
 * Checks the encoders and parsers of both devices against literal bytes, without a module or a
 * clock. The distance cases go from the raw record to the corrected value or the error text, and
 * the matrix cases compare whole records with their checksums.
 */
#include "base/bytes.h"
#include "devices/serial/zigbee/extensions/distance_record.h"
#include "devices/serial/zigbee/extensions/matrix_record.h"
#include "support/expect.h"

namespace velmor::zigbee {
namespace {

TEST(DistanceRecordTest, ChecksAndCorrectsAMeasurement) {
  const auto parse = [](std::string_view dump) { return ParseDistanceRecord(BytesFromDump(dump)); };
  EXPECT_EQ(MUST(MUST(parse("80 06 82 31 2E 32 33 34 35 CB")).Distance()), 1.23);
  // The last digit differs from the record above while the checksum is the same.
  EXPECT_EQ(ErrorText(parse("80 06 82 31 2E 32 33 34 36 CB")), "invalid checksum");
  EXPECT_EQ(ErrorText(parse("80 06 7A")), "too short");
  EXPECT_EQ(ErrorText(MUST(parse("80 06 85 00 F5")).Check()), "set on/off failed");
  // The same zero value is a failure in the reply 85 but not in the request 05.
  EXPECT_OK(MUST(parse("80 06 05 00 75")).Check());
}

TEST(DistanceRecordTest, ExplainsTheSensorsErrors) {
  // "far" passes Check() and fails only as a number, while "NaN" and "-inf" do parse and are
  // refused afterwards.
  const std::pair<std::string, std::string_view> cases[] = {
      {"ERR-16", "unstable laser transition"}, {"Err--15", "weak signal"},
      {"error err-10 V", "low power"},         {"ERR-99", "measure failed: ERR-99"},
      {"ERR10", "measure failed: ERR10"},      {"far", R"(parsing "far": invalid syntax)"},
      {"NaN", "measure failed: NaN"},          {"-inf", "measure failed: -inf"},
  };
  for (const auto& [text, expected] : cases) {
    const DistanceRecord reply{DistanceCommand::kMeasureOnce, text, true};
    EXPECT_EQ(ErrorText(reply.Distance()), expected);
  }
}

TEST(MatrixRecordTest, EncodesSettings) {
  EXPECT_EQ(DumpBytes(MatrixOnOffRecord(true)), "FE FC FF FF FF 00 01 00");
  EXPECT_EQ(DumpBytes(MatrixOnOffRecord(false)), "FE FC 00 00 00 00 01 00");
  EXPECT_EQ(DumpBytes(MUST(MatrixBrightnessRecord(100))), "FE FB 00 00 FE F7");
  EXPECT_EQ(DumpBytes(MUST(MatrixBrightnessRecord(50))), "FE FB 00 00 7F 78");
}

TEST(MatrixRecordTest, CutsABitmapIntoNumberedPieces) {
  // 704 zeros fill the first 11 pieces exactly, so the ones make up the last piece alone.
  const auto records = MUST(MatrixBitmapRecords(std::string(704, '\0') + std::string(64, '\1')));
  ASSERT_EQ(records.size(), 12U);
  EXPECT_EQ(records.front(), BytesFromDump("FE EA 00 0C") + std::string(64, '\0') + "\xF4");
  // FE + EA + 0B + 0C + 64 is 575, which leaves 3F in one byte.
  EXPECT_EQ(records.back(), BytesFromDump("FE EA 0B 0C") + std::string(64, '\1') + "\x3F");

  EXPECT_EQ(ErrorText(MatrixBitmapRecords(std::string(767, '\0'))),
            "bitmap should be 16x16 with 3 color channels");
}

}  // namespace
}  // namespace velmor::zigbee
