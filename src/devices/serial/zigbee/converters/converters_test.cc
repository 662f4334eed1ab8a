#include "devices/serial/zigbee/converters/converters.h"

#include <gtest/gtest.h>

#include <random>

#include "base/bytes.h"
#include "devices/serial/processing/output.h"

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
      {Attribute(0x0405, 0, 0x29, "FE FF"), 655.34},
      // The marker of a sensor that has no valid measurement is not a reading.
      {Attribute(0x0402, 0, 0x29, "00 80"), std::nullopt},
      {Attribute(0x0402, 0, 0x29, "01 80"), -327.67},
      {Attribute(0x0405, 0, 0x21, "FF FF"), std::nullopt},
      {Attribute(0x0405, 0, 0x29, "FF FF"), std::nullopt},
      {Attribute(0x0403, 0, 0x29, "00 80"), std::nullopt},
      {Attribute(0x0403, 0x10, 0x29, "00 80"), std::nullopt},
      {Attribute(0x0400, 0, 0x21, "FF FF"), std::nullopt},
      {Attribute(0x0400, 0, 0x21, "FE FF"), 65534U},
      {Attribute(0x0400, 0, 0x21, "00 00"), 0U},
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

// Whatever a device reports, and with whatever type, each output of a reading has its own kind.
// Floats that no integer can hold and NaN are among the values.
TEST(ConvertersTest, GiveEveryOutputItsKindWhateverTheDeviceReports) {
  using serial::OutputType;
  constexpr uint16_t kClusters[] = {0x0402, 0x0403, 0x0405, 0x0406, 0x0500, 0x0006, 0x040D, 0x0001};
  constexpr int kRounds = 20000;
  constexpr size_t kLongestData = 12;

  const auto has_kind = [](OutputType type, const Value& output) {
    switch (type) {
      case OutputType::kByte:
        return output.IfInt() != nullptr && *output.IfInt() >= 0 && *output.IfInt() <= 0xFF;
      case OutputType::kByteArray:
        return output.IsBytes();
      case OutputType::kString:
        return output.IsText();
      case OutputType::kInteger:
        return output.IfInt() != nullptr;
      case OutputType::kFloat:
        return output.IfDouble() != nullptr;
      case OutputType::kBoolean:
        return output.IsBool();
      case OutputType::kJson:
        return output.IsObject() || output.IsList();
    }
    return false;
  };

  std::mt19937 random(3);  // The same cases at every run.
  for (int round = 0; round < kRounds; ++round) {
    std::string data(random() % kLongestData, '\0');
    for (char& byte : data) byte = static_cast<char>(random());
    const serial::ZigbeeData attribute{.cluster_id = kClusters[random() % std::size(kClusters)],
                                       .attribute_id = static_cast<uint16_t>(random() % 3),
                                       .data_type = static_cast<uint8_t>(random()),
                                       .data = data};
    std::optional<Value> value = ConvertAttribute(attribute);
    if (round % 2 == 0) {
      serial::ZigbeeData item = attribute;
      item.cluster_id = 0xFD01;
      item.attribute_id = static_cast<uint16_t>(random() % 8);
      value = ConvertManufacturerSpecificDataSet({0xFD01, {item}});
    }
    if (!value) continue;

    for (int code = 0; code <= static_cast<int>(OutputType::kJson); ++code) {
      const auto type = static_cast<OutputType>(code);
      const std::optional<Value> output = serial::ConvertOutput(type, *value);
      if (output) {
        EXPECT_TRUE(has_kind(type, *output)) << code << ": " << NaturalText(*output);
      }
    }
  }
}

}  // namespace
}  // namespace velmor::zigbee
