// Whatever a dongle of either generation sends, in pieces of any size, is taken without a fault,
// and every attribute that it reports goes through the conversions of a reading.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "devices/serial/port/core_testing.h"
#include "devices/serial/processing/output.h"
#include "devices/serial/zigbee/converters/converters.h"
#include "devices/serial/zigbee/extensions/distance_record.h"
#include "devices/serial/zigbee/v1/module.h"
#include "devices/serial/zigbee/v2/module.h"
#include "platform/log/log.h"

namespace velmor {
namespace {

constexpr size_t kLongestPiece = 64;

void ConvertToEveryOutput(const std::optional<Value>& value) {
  if (!value) return;
  for (int type = 0; type <= static_cast<int>(serial::OutputType::kJson); ++type) {
    serial::ConvertOutput(static_cast<serial::OutputType>(type), *value);
  }
}

serial::ZigbeeData AsReading(zigbee::Endpoint endpoint, zigbee::ClusterId cluster,
                             const zigbee::AttributeReport& attribute) {
  return {endpoint, cluster, attribute.attribute_id, attribute.type, attribute.data};
}

// Treats each report as the data processor would.
class Readings final : public zigbee::EventHandler {
 public:
  void DeviceInfoReceived(const zigbee::DeviceInfo& info) override { info.device_id.String(); }
  void DeviceJoined(zigbee::DeviceId id) override { id.String(); }
  void DeviceLeft(zigbee::DeviceId id) override { id.String(); }
  void NetworkInfoReceived(const zigbee::NetworkInfo& info) override { info.device_id.String(); }
  void OnNetworkDisband(bool /*success*/) override {}

  void OnReceiveReport(const zigbee::StatusReport& report) override {
    std::vector<serial::ZigbeeData> items;
    for (const zigbee::AttributeReport& attribute : report.attributes) {
      items.push_back(AsReading(report.endpoint, report.cluster_id, attribute));
      ConvertToEveryOutput(zigbee::ConvertAttribute(items.back()));
    }
    ConvertToEveryOutput(
        zigbee::ConvertManufacturerSpecificDataSet({report.cluster_id, std::move(items)}));
  }

  void OnReceiveUplinkData(const zigbee::UplinkData& uplink) override {
    ConvertToEveryOutput(
        zigbee::ConvertAttribute(AsReading(uplink.endpoint, uplink.cluster_id, uplink.attribute)));
  }
};

// Each piece is preceded by a byte that gives its size.
std::vector<std::string_view> Pieces(std::string_view input) {
  std::vector<std::string_view> pieces;
  while (!input.empty()) {
    const size_t size = static_cast<uint8_t>(input.front()) % kLongestPiece + 1;
    input.remove_prefix(1);
    pieces.push_back(input.substr(0, size));
    input.remove_prefix(std::min(size, input.size()));
  }
  return pieces;
}

}  // namespace
}  // namespace velmor

// The modules log every frame, which would be most of the time spent.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmor::log::SetProcessLogger(velmor::log::Logger());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  zigbee::ParseDistanceRecord(input).Ignore();

  Readings readings;
  serial::FakeCore first_core;
  serial::FakeCore second_core;
  zigbee_v1::ZigbeeModule first(first_core);
  zigbee_v2::ZigbeeModule second(second_core);
  first.RegisterEventHandler(&readings);
  second.RegisterEventHandler(&readings);
  first_core.SetDataHandler(&first);
  second_core.SetDataHandler(&second);

  for (const std::string_view piece : Pieces(input)) {
    first_core.Deliver(piece);
    second_core.Deliver(piece);
  }
  first.Done();
  return 0;
}
