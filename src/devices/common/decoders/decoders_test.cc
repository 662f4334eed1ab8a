/*
 * Tests the Omron and TR7A decoders on fixed input and SelectFields on a decoded record. The long,
 * sensing and calculation records are cut or joined from shared byte strings, and each is also
 * tried one byte short. Omron records are compared through ToValue, so the expectations name
 * measurements by lower-case keys.
 */
#include "base/bytes.h"
#include "devices/common/decoders/fields.h"
#include "devices/common/decoders/omron.h"
#include "devices/common/decoders/too_short.h"
#include "devices/common/decoders/tr7a.h"
#include "support/expect.h"

namespace velmor::devices {
namespace {

// These 11 bytes serve both the long record, after its 17-byte head, and the calculation record,
// after a single byte.
const std::string kIndices = BytesFromDump("581B F6FF 02 1E00 FFFF B80B");

TEST(OmronTest, DecodesTheLongRecord) {
  // 17 + 11 + 21 makes 49 bytes; with one dropped, the parser below must fail.
  const std::string data = BytesFromDump("07 00FE 8813 2C01 02760F00 7017 0500 9001") + kIndices +
                           std::string(21, '\xFF');
  const Value expected = Object{{"temperature", -5.12},
                                {"humidity", 50.0},
                                {"lightintensity", 300},
                                {"pressure", 1013.25},
                                {"noise", 60.0},
                                {"etvoc", 5},
                                {"eco2", 400},
                                {"discomfort", 70.0},
                                {"heatstroke", -0.1},
                                {"sivalue", 3.0},
                                {"pga", 6553.5},
                                {"seismicintensity", 3.0},
                                {"vibrationinfo", "earthquake"}};

  EXPECT_EQ(MUST(ToValue(MUST(ParseOmronLatestDataLong(data)))), expected);
  EXPECT_TRUE(ParseOmronLatestDataLong(data.substr(1)).Is(kErrDataTooShort));

  // The sensing record alone is the long one's head, as Bluetooth sends it.
  Object sensing;
  for (const std::string_view key :
       {"temperature", "humidity", "lightintensity", "pressure", "noise", "etvoc", "eco2"}) {
    sensing[std::string(key)] = expected[key];
  }
  EXPECT_EQ(MUST(ToValue(MUST(ParseOmronSensingData(data.substr(0, 17))))), Value(sensing));
  EXPECT_TRUE(ParseOmronSensingData(data.substr(0, 16)).Is(kErrDataTooShort));
}

TEST(SelectFieldsTest, GivesABareValueOrATableUnderTheWrittenNames) {
  const std::string data = "\x07" + kIndices + BytesFromDump("0A00 ECFF 4826");
  const Result<OmronCalculationData> record = ParseOmronCalculationData(data);

  EXPECT_EQ(SelectFields(record, "AccelerationZ"), Value(980.0));
  // Two names give a table even when one has no value: the calculation record lacks "noise", which
  // is left out here and gives nothing when asked for alone.
  EXPECT_EQ(SelectFields(record, "AccelerationY,noise"), Value(Object{{"AccelerationY", -2.0}}));
  EXPECT_EQ(SelectFields(record, "noise"), std::nullopt);
  EXPECT_EQ(SelectFields(record, ""), std::nullopt);
  // The record fails to decode, so even two names give nothing instead of an empty table.
  EXPECT_EQ(SelectFields(ParseOmronCalculationData(data.substr(1)), "pga,sivalue"), std::nullopt);
}

TEST(Tr7aTest, ConvertsChannelsAndSerialNumbers) {
  // The first two results fit (raw - 1000) / 10: 1234 gives 23.4 and 990 gives -1. 0xEEEE does not
  // follow that and gives -1000.
  EXPECT_EQ(Tr7aChannel(1234), 23.4);
  EXPECT_EQ(Tr7aChannel(990), -1);
  EXPECT_EQ(Tr7aChannel(0xEEEE), -1000);
  EXPECT_EQ(Tr7aModel(0x523C0001), "TR72A");
  EXPECT_EQ(Tr7aModel(0x52400001), "");
  EXPECT_EQ(Tr7aSerialNumber(0x003A12AB), "3A12AB");
}

}  // namespace
}  // namespace velmor::devices
