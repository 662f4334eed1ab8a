/*
 * Checks the EEP decoders on telegrams written as hex dumps. The main test compares all
 * measurements of a telegram at once and exactly, so a change in how values are scaled shows even
 * in the last digit. What that comparison cannot see, teach-in flags and units, is checked
 * separately, and the last test pins the error texts.
 */
#include "devices/serial/enocean/profiles/eep.h"

#include "base/bytes.h"
#include "devices/common/decoders/too_short.h"
#include "support/expect.h"

namespace velmor::eep {
namespace {

Result<Data> Parse(std::string_view name, std::string_view dump) {
  return ParseEepData(name, BytesFromDump(dump));
}

// Leaves out the absent measurements, so a case lists just what its profile supplies, and an
// unexpected extra one fails it. Units are lost here, since a quantity is written as its bare
// value, and `teach_in` is not among the written fields.
Value Measured(const Data& data) {
  Value all = MUST(ToValue(data));
  std::erase_if(all.MutableObject(), [](const auto& member) { return member.second.IsNull(); });
  return all;
}

TEST(EepTest, DecodesEveryProfileToTheLastDigit) {
  // Temperature raw 1023 lies above the nominal 1000 and is scaled on: 1023 * 0.1 - 40 = 62.3.
  const Object multisensor = {{"temperature", 62.3},    {"humidity", 50.0},
                              {"illumination", 1000.0}, {"accelerationx", -2.5},
                              {"accelerationy", 0.0},   {"accelerationz", 1.0}};
  Object with_contact = multisensor;
  with_contact["contact"] = 1;

  const struct {
    std::string_view name;
    std::string_view dump;
    Object expected;
  } cases[] = {
      {"A5-02-05", "00 00 80 08", {{"temperature", 19.92156862745098}}},
      {"A5-02-05", "00 00 00 08", {{"temperature", 40.0}}},
      {"A5-04-01", "00 7D FF 0A", {{"humidity", 50.0}, {"temperature", 40.800000000000004}}},
      {"A5-04-01", "00 7D FA 08", {{"humidity", 50.0}, {"temperature", 0.0}}},
      {"A5-04-03",
       "FF 03 FF 08",
       {{"humidity", 99.99999999999999}, {"temperature", 60.00000000000003}}},
      {"A5-04-03", "00 FE 00 08", {{"humidity", 0.0}, {"temperature", 20.03910068426199}}},
      {"A5-06-02", "00 01 FF 08", {{"illumination", 1020.0}}},
      {"A5-06-02", "00 FF 01 09", {{"illumination", 510.0}}},
      {"A5-06-03", "FF FA 3F 08", {{"illumination", 1000.0}}},
      {"A5-07-01", "00 00 7F 08", {{"pirstatus", 0}}},
      {"A5-07-01", "00 00 80 08", {{"pirstatus", 1}}},
      {"A5-07-02", "00 00 00 88", {{"pirstatus", 1}}},
      {"A5-07-03", "00 19 00 08", {{"illumination", 100.0}, {"pirstatus", 0}}},
      {"A5-09-04",
       "65 64 7D 0E",
       {{"humidity", 50.5}, {"co2concentration", 1000.0}, {"temperature", 25.0}}},
      {"A5-09-04",
       "65 64 7D 08",
       {{"humidity", 0.0}, {"co2concentration", 1000.0}, {"temperature", 0.0}}},
      {"A5-12-01", "00 10 00 09", {{"amrcumulative", 409.6}}},
      {"A5-12-01", "00 10 00 0F", {{"amrcurrent", 4.096}}},
      {"A5-14-05", "00 00 00 0A", {{"vibration", 1}}},
      {"D2-14-40", "FF D9 00 7D 18 00 FA 57 90", multisensor},
      {"D2-14-41", "FF D9 00 7D 18 00 FA 57 90", with_contact},
      {"D2-32-00", "40 64 00", {{"current", 160.0}, {"current1", 160.0}}},
      {"D2-32-01", "80 00 10 02", {{"current", 1.0}, {"current1", 1.0}, {"current2", 2.0}}},
      {"D2-32-02",
       "40 00 10 02 FF F0",
       {{"current", 0.1}, {"current1", 0.1}, {"current2", 0.2}, {"current3", 409.5}}},
      {"D5-00-01", "09", {{"contact", 1}}},
  };
  // The first channel of a current clamp is expected twice, because it is written under both
  // "current" and "current1".
  for (const auto& row : cases) {
    SCOPED_TRACE(fmt::format("{} {}", row.name, row.dump));
    const Data data = MUST(Parse(row.name, row.dump));
    EXPECT_EQ(Measured(data), Value(row.expected));
    EXPECT_FALSE(data.teach_in);
    // Cutting two hex digits removes the first byte. Each dump is exactly as long as its profile
    // needs, so one byte less must fail.
    EXPECT_TRUE(Parse(row.name, row.dump.substr(2)).Is(devices::kErrDataTooShort));
  }
}

TEST(EepTest, TellsTeachInsAndUnits) {
  EXPECT_TRUE(MUST(Parse("D5-00-01", "00")).teach_in);

  // The last byte 02 has the data bit clear, which makes a teach-in, and the thermometer bit set,
  // but not the hygrometer bit. The humidity is therefore present as 0 without a unit.
  const Data data = MUST(Parse("A5-09-04", "65 64 7D 02"));
  EXPECT_TRUE(data.teach_in);
  EXPECT_EQ(data.temperature->unit, "degC");
  EXPECT_EQ(data.relative_humidity->unit, "");
}

TEST(EepTest, SaysWhatIsWrong) {
  EXPECT_EQ(ErrorText(ProfileByName("a5-04-01")), "EEP a5-04-01: unsupported profile");
  EXPECT_EQ(ErrorText(Parse("D5-00-01", "")), "parse data failed: data shorter than expected");
  EXPECT_EQ(ErrorText(Parse("D2-32-00", "")), "parse data for D2-32: data shorter than expected");
  // Bytes 4 to 6 hold a well-formed A5-04-01, so it is command 2 alone that is refused.
  EXPECT_EQ(ErrorText(ParseUteMessage(BytesFromDump("02 00 00 00 01 04 A5"))),
            "UTE message: command invalid value (02)");
}

}  // namespace
}  // namespace velmor::eep
