// Keeps each device's online status. Most devices say when they come and go; for the battery
// sensors that only fall silent, the status is inferred from the time since they were last heard.

#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"
#include "devices/serial/family/event.h"
#include "devices/serial/status/status_store.h"

namespace velmor::serial {

// All methods may be called from any thread.
class StatusTracker final : public EventObserver {
 public:
  // Told when a device goes online or offline, and whether the tracker concluded that by itself. It
  // may be called on a port's read loop.
  using ChangeHandler = std::function<void(const DeviceStatus& status, bool inferred)>;

  StatusTracker(StatusStore store, Clock& clock, ChangeHandler on_change);

  // Scans at once and then every minute, until the context ends.
  void Run(const Context& context);

  // One scan. Nothing is found offline until the tracker has existed for as long as the device may
  // be silent: it could not have been heard before.
  void InferAllOnlineStatus();

  bool ShouldNotify(std::string_view type) const override;
  void OnNotify(const Event& event) override;

 private:
  void OnAlive(const std::string& device_id, const DeviceAliveData& alive);
  void Remember(const std::string& device_id, const Time& last_seen);
  Duration Silence(const DeviceStatus& status) const;
  std::optional<Duration> OfflineThreshold(std::string_view model_name) const;
  OnlineStatus Inferred(const DeviceStatus& status) const;
  void Infer(const DeviceStatus& status);
  void Announce(const std::string& device_id, bool inferred);

  const StatusStore store_;
  Clock& clock_;
  const Duration started_;
  const ChangeHandler on_change_;
  std::atomic<bool> infers_lumi_ = true;

  // When each device was last heard in this run, on the clock's elapsed time, which a step of the
  // wall clock does not move. A device that is not here is timed by its stored last-seen time.
  mutable std::mutex heard_mutex_;
  std::unordered_map<std::string, Duration> heard_;
};

}  // namespace velmor::serial
