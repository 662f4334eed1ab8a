#include "devices/serial/zigbee/protocol/records.h"

#include "support/expect.h"
#include "value/json.h"

namespace velmor::zigbee {
namespace {

TEST(DeviceIdTest, IsWrittenAndReadMostSignificantByteFirst) {
  constexpr DeviceId kId{0x00124B001C2D3E4F};
  EXPECT_EQ(kId.String(), "00-12-4B-00-1C-2D-3E-4F");
  for (const auto* text :
       {"00-12-4B-00-1C-2D-3E-4F", "00-12-4b-00-1c-2d-3e-4f", "00124B001C2D3E4F"}) {
    EXPECT_EQ(MUST(DeviceIdFromString(text)), kId) << text;
  }
  EXPECT_EQ(ErrorText(DeviceIdFromString("00-12-4B")), "device id must be 8 bytes long");
  EXPECT_FALSE(DeviceIdFromString("00-12-4G-00-1C-2D-3E-4F"));
}

TEST(ClusterTest, KnowsTheNamesAndLengthsOfTypes) {
  const struct {
    AttributeType type;
    std::string_view name;
    int length;
  } cases[] = {{0x08, "data8", 1},     {0x1F, "map64", 8},  {0x22, "uint24", 3},
               {0x28, "int8", 1},      {0x39, "single", 4}, {0x42, "string", -1},
               {0x43, "octstr16", -2}, {0x49, "struct", 0}, {0xF1, "key128", 16},
               {0x07, "n/a", 0},       {0x99, "n/a", 0}};
  for (const auto& [type, name, length] : cases) {
    EXPECT_EQ(AttributeTypeName(type), name);
    EXPECT_EQ(DataLength(type), length) << name;
  }
}

TEST(ClusterTest, WritesCodesWithoutANameAsNumbers) {
  EXPECT_EQ(ClusterName(0x0402), "Temperature Measurement");
  EXPECT_EQ(ClusterName(0xFC00), "FC00");
  EXPECT_EQ(DeviceTypeName(DeviceType{9}), "invalid(9)");
}

TEST(ClusterTest, SplitsAZoneStatusIntoFlags) {
  EXPECT_EQ(ZoneStatusFrom(0xFE01), (ZoneStatus{.alarm1 = 1, .battery_defect = 1}));
}

TEST(RecordsTest, AreServedWithTheirFieldNames) {
  EXPECT_EQ(MUST(json::Encode(AppVersion{0, 9, 1, 2})),
            R"({"Major":0,"Minor":9,"Patch":1,"PreRelease":2})");
  EXPECT_EQ(MUST(json::Encode(Function{1, kClusterOnOff})), R"({"Endpoint":1,"ClusterId":6})");
}

}  // namespace
}  // namespace velmor::zigbee
