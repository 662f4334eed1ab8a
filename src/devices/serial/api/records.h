// Dongles and devices as the REST API shows them.

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/serial/status/status_store.h"
#include "devices/serial/zigbee/dongle.h"
#include "value/record.h"

namespace velmor::serial {

struct StatusRecord {
  OnlineStatus online = OnlineStatus::kUnknown;
  std::optional<Time> last_seen;

  static constexpr auto kFields =
      Fields(Field("Online", &StatusRecord::online), Field("LastSeen", &StatusRecord::last_seen));
};

struct DeviceRecord {
  DeviceBasic basic;
  StatusRecord status;
  Device::KindIds supported_kind_ids;

  // Only a Zigbee device has these two.
  std::optional<std::string> base_property_category;
  Nullable<std::vector<zigbee::Function>> functions;

  static constexpr auto kFields =
      Fields(Embed(&DeviceRecord::basic), Field("Status", &DeviceRecord::status),
             Field("SupportedKindIds", &DeviceRecord::supported_kind_ids),
             Field("BasePropertyCategory", &DeviceRecord::base_property_category).OmitEmpty(),
             Field("Functions", &DeviceRecord::functions).OmitEmpty());
};

struct NetworkRecord : zigbee::NetworkState {
  std::vector<DeviceRecord> devices;

  static constexpr auto kFields = Fields(
      Field("PanId", &NetworkRecord::pan_id), Field("Channel", &NetworkRecord::channel),
      Field("PermitJoin", &NetworkRecord::permit_join),
      Field("Resetting", &NetworkRecord::resetting), Field("Devices", &NetworkRecord::devices));
};

struct DongleRecord {
  std::string name;
  std::string device_id;
  zigbee::AppVersion version;
  std::optional<NetworkRecord> network;

  static constexpr auto kFields =
      Fields(Field("Name", &DongleRecord::name), Field("DeviceId", &DongleRecord::device_id),
             Field("Version", &DongleRecord::version), Field("Network", &DongleRecord::network));
};

// Makes the records of one reply, with the statuses as they were when it was made. When those
// cannot be read, every device's is unknown.
class RecordMaker {
 public:
  explicit RecordMaker(const StatusStore& statuses);

  DeviceRecord Describe(const Device& device) const;
  DongleRecord Describe(const zigbee::Dongle& dongle) const;

  template <typename Item>
  auto Describe(const std::vector<std::shared_ptr<Item>>& items) const {
    std::vector<decltype(Describe(*items.front()))> records;
    records.reserve(items.size());
    for (const std::shared_ptr<Item>& item : items) records.push_back(Describe(*item));
    return records;
  }

 private:
  std::map<std::string, StatusRecord> statuses_;
};

}  // namespace velmor::serial
