#include "devices/serial/zigbee/component_testing.h"

#include <utility>

#include "support/expect.h"

namespace velmor::zigbee {

ZigbeeFixture::ZigbeeFixture() {
  module_.network = {
      .device_id = kCoordinator, .network_created = true, .pan_id = 0x1A2B, .channel = 11};
  module_.devices = {{.device_id = kNode, .functions = {{1, kClusterBasic}, {3, kClusterOnOff}}}};
  component_.AddDataEventObserver(events_);
}

FakeModule::Calls ZigbeeFixture::Plug(Value settings) {
  serial::DeviceEntry entry;
  entry.id = "ttyUSB0";
  entry.settings = std::move(settings);
  MUST(component_.AddZigbeeDongle({}, entry, std::move(link_)));

  dongle_ = component_.GetDongles().at(0);
  EXPECT_TRUE(clock_.AwaitSleepers());
  return module_.TakeCalls();
}

void ZigbeeFixture::Fail(std::string prefix, Error error) {
  module_.on_call = [prefix = std::move(prefix),
                     error = std::move(error)](const std::string& call) {
    return call.starts_with(prefix) ? Status(error) : Status();
  };
}

}  // namespace velmor::zigbee
