// The current copy of "wcm.config": the hub's identity and the settings that users change.

#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/result.h"
#include "platform/installation/hub_settings.h"

namespace velmor::control {

using installation::ControlManagerConfig;

inline const installation::MaintenanceSettings kDefaultMaintenance{
    .start_time_hour = 3, .log_save_days = 30, .media_save_days = 30, .sensor_save_days = 30};

// All methods may be called from any thread.
class SettingsFile {
 public:
  explicit SettingsFile(std::string path) : path_(std::move(path)) {}

  // Loads the file. A missing one is made with a new server identifier, and so is an empty one,
  // which is kept as ".bak". Anything else that is wrong with it is a failure.
  Status Init();

  ControlManagerConfig Get() const;

  // Applies `change` to a copy of the settings, which becomes current once it has been written.
  // `change` must not call this object.
  Status Update(const std::function<void(ControlManagerConfig&)>& change);

 private:
  Result<ControlManagerConfig> LoadOrCreate() const;
  Result<ControlManagerConfig> Read() const;
  Status Write(const ControlManagerConfig& settings) const;

  const std::string path_;
  mutable std::mutex mutex_;
  ControlManagerConfig current_;
};

}  // namespace velmor::control
