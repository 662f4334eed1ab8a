#include "devices/serial/zigbee/converters/reading_protocol.h"

#include <gtest/gtest.h>

namespace velmor::zigbee {
namespace {

using namespace std::string_literals;
using serial::ZigbeeData;
using serial::ZigbeeDataSet;

TEST(ReadingProtocolTest, DescriptionsClaimTheirReports) {
  const std::pair<std::string, std::vector<serial::Validation>> descriptions[] = {
      {"any type", {{"ClusterId", "0402"}, {"AttributeId", "0000"}}},
      {"typed", {{"clusterid", "0402"}, {"attributeid", "0000"}, {"datatype", "29"}}},
      {"value", {{"clusterid", "0402"}, {"attributeid", "0000"}, {"data", "0100"}}},
      {"set", {{"clusterid", "FD01"}, {"datatype", "10"}, {"attributeid", "00"}}},
      {"no cluster", {{"clusterid", "402"}, {"attributeid", "0000"}}},
  };
  const serial::Protocol protocol = ReadingProtocol();
  for (const auto& [kind_id, validations] : descriptions) {
    protocol.validator->RegisterDataPackageSpec(kind_id, {.validations = validations});
  }

  const struct {
    serial::EventPayload payload;
    std::vector<std::string> kind_ids;
  } cases[] = {
      {ZigbeeData{1, 0x0402, 0, 0x29, "\1\0"s}, {"any type", "typed"}},
      {ZigbeeData{1, 0x0402, 0, 0x21, "\0\1"s}, {"any type", "value"}},
      {ZigbeeData{1, 0x0402, 1, 0x29, "\0\1"s}, {}},
      {ZigbeeData{1, 0xFD01, 0, 0x10, "\1"}, {}},
      {ZigbeeDataSet{0xFD01, {}}, {"set"}},
      {ZigbeeDataSet{0x0402, {}}, {}},
      {serial::GenericData{"0402", 1}, {}},
  };
  for (const auto& [payload, kind_ids] : cases) {
    EXPECT_EQ(protocol.validator->Validate(payload), kind_ids);
  }
}

}  // namespace
}  // namespace velmor::zigbee
