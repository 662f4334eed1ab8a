// Whether each device is online and when it was last heard, in the registration database.

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite/database.h"
#include "base/time.h"
#include "devices/serial/family/event.h"

namespace velmor::serial {

inline constexpr ErrorKind kErrDeviceStatusNotFound{"device status not found"};

struct DeviceStatus {
  std::string device_id;
  std::string model_name;  // This and the name are the device record's, or empty without one.
  std::string name;
  OnlineStatus online = OnlineStatus::kUnknown;
  Time last_seen;  // The zero time for never.
};

// A cheap handle. All methods may be called from any thread.
class StatusStore {
 public:
  explicit StatusStore(sqlite::Database database) : database_(std::move(database)) {}

  Result<std::vector<DeviceStatus>> GetAll() const;

  // Fails with kErrDeviceStatusNotFound.
  Result<DeviceStatus> Get(std::string_view device_id) const;

  // Each makes the device's row if need be, and leaves its other value alone.
  Status SaveOnlineStatus(std::string_view device_id, OnlineStatus online) const;
  Status SaveLastSeen(std::string_view device_id, const Time& last_seen) const;

  // Sets the status of a device's row only while it still holds `expected`, so that what was read
  // before does not undo a change made since. Gives whether it was set.
  Result<bool> ChangeOnlineStatus(std::string_view device_id, OnlineStatus expected,
                                  OnlineStatus online) const;

 private:
  sqlite::Database database_;
};

}  // namespace velmor::serial
