// What is stored about each physical device: its model, its display name and its properties. The
// components hold copies of these records, each renewed after its change.

#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/database.h"
#include "devices/serial/family/component.h"

namespace velmor::serial {

// What is absent stays as it is.
struct RecordChange {
  std::optional<std::string> model_name = {};  // Stored without padding of NULs and white space.
  std::optional<std::string> name = {};
  std::vector<DeviceProperty> properties = {};  // Each replaces that of its name, or is added.
};

// All methods may be called from any thread, a port's read loop included. It is also the observer
// that stores the models and properties which devices report.
class DeviceRecords final : public EventObserver {
 public:
  // The components must outlive this.
  DeviceRecords(sqlite::Database database, std::vector<Component*> components);

  // Gives the components the stored records.
  Status Load();

  // Changes or creates the device's record, wholly or not at all. A new record without a name, and
  // one whose model changes, is named "<model>-sensor<row>". Fails with
  // devices::kErrDeviceNameTooLong, changing nothing, for a name longer than
  // devices::kMaxDeviceNameLength.
  Status Save(const std::string& device_id, const RecordChange& change);

  // Fails with devices::kErrDeviceInfoNotFound.
  Status Delete(std::string_view device_id);

  bool ShouldNotify(std::string_view type) const override;
  void OnNotify(const Event& event) override;

 private:
  // Gives the components all stored records, or the one of `device_id`.
  Status Publish() const;
  Status Publish(const std::string& device_id) const;

  const sqlite::Database database_;
  const std::vector<Component*> components_;
  std::mutex mutex_;  // Keeps an older list of records from reaching the components last.
};

}  // namespace velmor::serial
