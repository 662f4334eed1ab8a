// The current copy of "wcm.config": the hub's identity and the settings that users change.

#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/installation/hub_settings.h"

namespace velmor::control {

using installation::ControlManagerConfig;

inline const installation::MaintenanceSettings kDefaultMaintenance{
    .start_time_hour = 3, .log_save_days = 30, .media_save_days = 30, .sensor_save_days = 30};

// All methods may be called from any thread. The administration service rewrites the file too,
// beside this program: what it wrote is what both Get() and Update() go on from.
class SettingsFile {
 public:
  explicit SettingsFile(std::string path) : path_(std::move(path)) {}

  // Loads the file. A missing one is made with a new server identifier, and so is an empty one,
  // which is kept as ".bak". Anything else that is wrong with it is a failure.
  Status Init();

  // As the file holds them now; as they were last read when it cannot be read at the moment.
  ControlManagerConfig Get() const;

  // Applies `change` to the settings as the file holds them at the time of writing, which become
  // current once written: the change is made anew when another writer came in between. `change`
  // must not call this object.
  Status Update(const std::function<void(ControlManagerConfig&)>& change);

 private:
  Result<ControlManagerConfig> LoadOrCreate() const;
  Result<ControlManagerConfig> Read() const;
  Result<ControlManagerConfig> Decode(std::string_view content) const;
  Status Write(const ControlManagerConfig& settings) const;
  // Called with `mutex_` held.
  void Refresh() const;

  const std::string path_;
  mutable std::mutex mutex_;
  mutable ControlManagerConfig current_;
  // Which file `current_` was read from, and its size and time then. The administration service
  // puts a new file in place, which can have the size and time of the last within the clock's
  // tick, as when only the server identifier changes.
  struct Stamp {
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    std::chrono::system_clock::time_point modified;
    bool operator==(const Stamp&) const = default;
  };
  mutable std::optional<Stamp> read_stamp_;
};

}  // namespace velmor::control
