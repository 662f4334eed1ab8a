/*
 * Pins the bytes of requests as the dongle must receive them: first whole frames with length,
 * command, status and checksum, then the data alone, where the place of a value after the device
 * id differs from command to command.
 */
#include "devices/serial/zigbee/v2/request.h"

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace velmor::zigbee_v2 {
namespace {

// The id goes out high byte first, the cluster low byte first as 0D 04.
constexpr zigbee::DeviceId kId{0x0102030405060708};
constexpr zigbee::DeviceCluster kCluster{kId, 2, 0x040D};

TEST(RequestTest, EncodesWholeFrames) {
  // One config makes 24 bytes of data, so the length grows from 07 to 1F, which is 31. Without
  // configs not even the cluster is written.
  const zigbee::ReportingConfig configs[] = {{0, 0x39, 60, 60, std::string(4, '\0')}};
  const struct {
    Request request;
    std::string_view frame;
  } cases[] = {
      {{Command::kVersion}, "50 07 00 01 00 00 D4"},
      {PermitJoining(60), "50 08 00 10 00 00 3C B8"},
      {DeviceRemove(kId), "50 0F 00 15 00 00 01 02 03 04 05 06 07 08 C6"},
      {WriteReportingConfig(kCluster, {}), "50 07 00 03 10 00 77"},
      {WriteReportingConfig(kCluster, configs),
       "50 1F 00 03 10 00 01 02 03 04 05 06 07 08 02 0D 04 01 "
       "00 00 00 39 3C 00 3C 00 00 00 00 00 25"},
  };
  for (const auto& [request, frame] : cases) EXPECT_EQ(DumpBytes(Encode(request)), frame);
}

TEST(RequestTest, PutsEachValueWhereItsCommandHasIt) {
  const struct {
    Request request;
    std::string after_id;
  } cases[] = {
      {DeviceOn(kId, 3, true), "03 01"},
      {DeviceLevel(kId, 3, 0x7F), "03 00 00 7F"},
      {DeviceHue(kId, 3, 0x7F), "03 7F 00 00 00"},
      {DeviceSaturation(kId, 3, 0x7F), "03 7F 00 00"},
      {ReadReportingConfig(kCluster, 0x0021), "02 0D 04 01 21 00"},
  };
  for (const auto& [request, after_id] : cases) {
    EXPECT_EQ(DumpBytes(request.data), "01 02 03 04 05 06 07 08 " + after_id);
  }
}

}  // namespace
}  // namespace velmor::zigbee_v2
