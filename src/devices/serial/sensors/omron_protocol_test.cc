/*
 * Checks which descriptions claim an event by its address, and which fields the address makes
 * available.
 */
#include "devices/serial/sensors/omron_protocol.h"

#include <gmock/gmock.h>

namespace velmor::sensors {
namespace {

using serial::OmronData;
using testing::ElementsAre;

TEST(OmronProtocolTest, MatchesByTheFirstTwoBytesOfAReadableAddress) {
  const serial::Protocol protocol = OmronProtocol();
  // Each address doubles as the kind's id, so the result shows which ones were filed. "50" is too
  // short and "5013F" has an odd digit; neither may end up under address 0.
  for (const char* address : {"5013", "5013FF", "50", "5013F", "5021"}) {
    protocol.validator->RegisterDataPackageSpec(address, {{{"CmdAddress", address}}, {}, {}});
  }

  EXPECT_THAT(protocol.validator->Validate(OmronData{0x5013, ""}), ElementsAre("5013", "5013FF"));
  EXPECT_THAT(protocol.validator->Validate(OmronData{0, ""}), ElementsAre());
}

TEST(OmronProtocolTest, TheAddressDecidesWhichFieldsThereAre) {
  serial::DataPackageSpec spec;
  spec.output.returned = "AccelerationX";
  const std::string data(49, '\0');

  // The same 49 zero bytes have the field at 0x5013 but not at 0x5021, and 0x5012 has no decoder.
  EXPECT_EQ(OmronProtocol().convert(OmronData{0x5013, data}, spec), Value(0.0));
  EXPECT_EQ(OmronProtocol().convert(OmronData{0x5021, data}, spec), std::nullopt);
  EXPECT_EQ(OmronProtocol().convert(OmronData{0x5012, data}, spec), std::nullopt);
}

}  // namespace
}  // namespace velmor::sensors
