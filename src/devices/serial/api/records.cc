#include "devices/serial/api/records.h"

#include <utility>

namespace velmor::serial {

RecordMaker::RecordMaker(const StatusStore& statuses) {
  for (const DeviceStatus& status : statuses.GetAll().value_or(std::vector<DeviceStatus>())) {
    StatusRecord& record = statuses_[status.device_id];
    record.online = status.online;
    if (!status.last_seen.IsZero()) record.last_seen = status.last_seen;
  }
}

DeviceRecord RecordMaker::Describe(const Device& device) const {
  DeviceRecord record{.basic = device.GetBasic(),
                      .supported_kind_ids = device.GetSupportedKindIds()};
  if (const auto status = statuses_.find(record.basic.device_id); status != statuses_.end()) {
    record.status = status->second;
  }

  if (const auto* node = dynamic_cast<const zigbee::Device*>(&device)) {
    record.base_property_category = node->GetBasePropertyCategory();
    record.functions.present = true;
    std::vector<zigbee::Function> functions = node->GetFunctions();
    if (!functions.empty()) record.functions.value = std::move(functions);
  }
  return record;
}

DongleRecord RecordMaker::Describe(const zigbee::Dongle& dongle) const {
  DongleRecord record{std::string(zigbee::Dongle::kName), dongle.GetDeviceId(),
                      dongle.GetVersion()};
  if (const std::optional<zigbee::NetworkState> network = dongle.GetNetwork()) {
    record.network = NetworkRecord{*network, Describe(dongle.GetJoinedDevices())};
  }
  return record;
}

}  // namespace velmor::serial
