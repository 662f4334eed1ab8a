// What is stored of each physical device: its model, its display name and its properties, of which
// passwords are sealed under a key of the device's own record.

#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/database.h"
#include "devices/bluetooth/device.h"

namespace velmor::ble {

// What is absent stays as it is.
struct RecordChange {
  std::optional<std::string> model_name = {};
  std::optional<std::string> name = {};
  std::vector<devices::DeviceProperty> properties = {};  // Each replaces that of its name.
};

// All methods may be called from any thread; saves run one at a time.
class DeviceRecords {
 public:
  using Publisher = std::function<void(std::vector<DeviceBasic> records)>;

  // `publish` is given all records, without properties, after every change.
  DeviceRecords(sqlite::Database database, Publisher publish);

  Status Load();

  // Changes the device's record, or makes one, with its properties, wholly or not at all. A new
  // record without a name is named "<model>-sensor-<row>". Fails with
  // devices::kErrDeviceNameTooLong, changing nothing, for a name longer than
  // devices::kMaxDeviceNameLength.
  Status Save(const std::string& device_id, const RecordChange& change);

  Result<bool> IsStored(std::string_view device_id) const;

  // With its properties in clear. Fails with devices::kErrDeviceInfoNotFound.
  Result<DeviceBasic> Get(std::string_view device_id) const;

  // Fails with devices::kErrDeviceInfoNotFound.
  Status Delete(std::string_view device_id);

 private:
  Status Publish() const;

  const sqlite::Database database_;
  const Publisher publish_;
  std::mutex mutex_;
};

}  // namespace velmor::ble
