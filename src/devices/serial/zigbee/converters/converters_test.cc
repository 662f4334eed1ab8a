#include "devices/serial/zigbee/converters/converters.h"

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace velmor::zigbee {
namespace {

serial::ZigbeeData Attribute(uint16_t cluster, uint16_t id, uint8_t type, std::string_view dump) {
  return {
      .cluster_id = cluster, .attribute_id = id, .data_type = type, .data = BytesFromDump(dump)};
}

TEST(ConvertersTest, ConvertsByClusterAndElseByType) {
  const struct {
    serial::ZigbeeData attribute;
    std::optional<Value> expected;
  } cases[] = {
      {Attribute(0x0402, 0, 0x29, "0C FF"), -2.44},
      {Attribute(0x0402, 1, 0x29, "0C FF"), std::nullopt},
      {Attribute(0x0402, 0, 0x29, "0C"), std::nullopt},
      {Attribute(0x0405, 0, 0x21, "10 27"), 100.0},
      {Attribute(0x0405, 0, 0x29, "FF FF"), 655.35},
      {Attribute(0x0403, 0, 0x29, "F5 03"), 101.3},
      {Attribute(0x0403, 0x10, 0x29, "94 27"), 1013.2},
      {Attribute(0x0403, 0, 0x21, "F5 03"), std::nullopt},
      {Attribute(0x0406, 0, 0x18, "03"), true},
      {Attribute(0x0406, 0, 0x18, "02"), false},
      {Attribute(0x0406, 1, 0x30, "02"), "PIR and ultrasonic"},
      {Attribute(0x0406, 1, 0x30, "03"), std::nullopt},
      {Attribute(0x0406, 0x21, 0x21, "0A 00"), 10U},
      {Attribute(0x0006, 0, 0x10, "02"), false},
      {Attribute(0x0001, 0, 0x19, "01 80"), 0x8001U},
      {Attribute(0x0001, 0, 0x22, "01 00 80"), 8388609U},
      {Attribute(0x0001, 0, 0x2A, "01 00 80"), -8388607},
      {Attribute(0x0001, 0, 0x2F, "FE FF FF FF FF FF FF FF"), -2},
      {Attribute(0x040D, 0, 0x39, "00 00 C0 3F"), 1.5F},
      {Attribute(0x040D, 0, 0x3A, "00 00 00 00 00 00 F8 3F"), 1.5},
      {Attribute(0x0001, 0, 0x20, "01 00"), std::nullopt},
      {Attribute(0x0001, 0, 0x30, "01"), std::nullopt},
      {Attribute(0x0000, 5, 0x42, "61"), std::nullopt},
  };
  for (const auto& [attribute, expected] : cases) {
    EXPECT_EQ(ConvertAttribute(attribute), expected)
        << attribute.cluster_id << ": " << DumpBytes(attribute.data);
  }
}

TEST(ConvertersTest, NamesTheBitsOfAZoneStatus) {
  const Value status = ConvertAttribute(Attribute(0x0500, 2, 0x19, "01 FE")).value();
  EXPECT_EQ(status.Members().size(), 10U);
  for (const auto& [name, bit] : status.Members()) {
    EXPECT_EQ(bit, Value(name == "Alarm1" || name == "BatteryDefect" ? 1 : 0)) << name;
  }
}

TEST(ConvertersTest, MakesOneTableOfTheInertialSensorsAxes) {
  const std::vector items = {
      Attribute(0xFD01, 3, 0x39, "00 00 00 40"), Attribute(0xFD01, 3, 0x39, "00 00 80 3F"),
      Attribute(0xFD01, 0, 0x23, "00 00 80 3F"), Attribute(0xFD01, 6, 0x39, "00 00 80 3F")};

  EXPECT_EQ(ConvertManufacturerSpecificDataSet({0xFD01, items}),
            Value(Object{{"x-g-force", 1.0F}, {"x-angular-velocity", 0.0F}}));
  EXPECT_EQ(ConvertManufacturerSpecificDataSet({0xFD02, items}), std::nullopt);
}

}  // namespace
}  // namespace velmor::zigbee
