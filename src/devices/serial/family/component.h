// A component keeps everything of one device family that is plugged in. It starts and stops what
// sits on each port, connects it to the observers, and gives devices their stored records.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "devices/serial/family/device.h"
#include "devices/serial/family/entry.h"
#include "devices/serial/family/event.h"

namespace velmor::serial {

// What sits on one port: a dongle, or a sensor. It is started and stopped once; a port that comes
// back gets a new one.
class Peripheral : public EventNotifier {
 public:
  virtual ~Peripheral() = default;

  // Opens the port. Nobody observes yet.
  virtual Status Start() = 0;

  // The first work once the observers are registered, and the last before they go.
  virtual void DidStart(const Context& context) = 0;
  virtual void WillStop() {}

  // Closes the port and ends every task.
  virtual void Stop() = 0;

  // Whether the device has gone from behind the open port.
  virtual bool HasHungUp() const = 0;
};

// What the application needs of every family. All methods may be called from any thread, but
// Add() and Remove() from one at a time.
class Component {
 public:
  virtual ~Component() = default;

  // Builds and starts what `entry` describes, and keeps it under the entry's id. It may take as
  // long as the device's first requests. When the port does not open, nothing is kept.
  virtual Status Add(const Context& context, const DeviceEntry& entry) = 0;

  // Stops and forgets what is kept under `port_id`, if anything.
  virtual void Remove(std::string_view port_id) = 0;

  // Stops and forgets everything, without telling anybody.
  virtual void Clear() = 0;

  // Whether something is kept under `port_id` whose port is dead.
  virtual bool HasHungUp(std::string_view port_id) const = 0;

  // The observer hears whatever is added from now on, and must outlive that.
  void AddDataEventObserver(EventObserver& observer);

  // Replaces the stored records. Of two with one device id the later counts.
  void SetDeviceBasics(const std::vector<DeviceBasic>& basics);

  // Gives every device its stored record, if it has one.
  void ReloadInfos() const;

  // Replaces or adds the stored record of one device, and gives it to that device if present.
  void UpdateDeviceBasic(const DeviceBasic& basic);

 protected:
  // Every device of the family that is present.
  virtual std::vector<std::shared_ptr<Device>> ListDevices() const = 0;

  void ReloadInfo(Device& device) const;
  std::vector<DeviceBasic> GetDeviceBasics() const;
  void RegisterObservers(EventNotifier& notifier) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DeviceBasic> infos_;
  std::vector<EventObserver*> observers_;
};

// The table of ports and the life of what sits on them. `Unit` is the family's Peripheral. Nothing
// is started, stopped or announced under the table's lock, which the units' own tasks may need.
// A derived class calls Clear() in its destructor.
template <typename Unit>
class PortComponent : public Component {
 public:
  void Remove(std::string_view port_id) override {
    const std::shared_ptr<Unit> unit = Find(port_id);
    if (!unit) return;
    {
      const std::lock_guard lock(mutex_);
      if (available_.erase(std::string(port_id)) == 0) return;
    }

    unit->WillStop();
    Shut(*unit);
    OnRemoved(*unit);
  }

  void Clear() override {
    Table cleared;
    {
      const std::lock_guard lock(mutex_);
      cleared.swap(available_);
    }
    for (const auto& [port_id, unit] : cleared) Shut(*unit);
  }

  bool HasHungUp(std::string_view port_id) const override {
    const std::shared_ptr<Unit> unit = Find(port_id);
    return unit && unit->HasHungUp();
  }

 protected:
  // Starts `unit` and keeps it under `port_id`, in place of an earlier one.
  Status Attach(const Context& context, const std::string& port_id, std::shared_ptr<Unit> unit) {
    Remove(port_id);
    TRY(unit->Start());
    RegisterObservers(*unit);
    {
      const std::lock_guard lock(mutex_);
      available_[port_id] = unit;
    }

    OnAdded(*unit);
    unit->DidStart(context);
    return {};
  }

  // In the order of their port ids.
  std::vector<std::shared_ptr<Unit>> Attached() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Unit>> units;
    for (const auto& [port_id, unit] : available_) units.push_back(unit);
    return units;
  }

  virtual void OnAdded(Unit& /*unit*/) {}
  virtual void OnRemoved(Unit& unit) = 0;

 private:
  using Table = std::map<std::string, std::shared_ptr<Unit>, std::less<>>;

  static void Shut(Unit& unit) {
    unit.DeregisterAll();
    unit.Stop();
  }

  std::shared_ptr<Unit> Find(std::string_view port_id) const {
    const std::lock_guard lock(mutex_);
    const auto found = available_.find(port_id);
    return found == available_.end() ? nullptr : found->second;
  }

  mutable std::mutex mutex_;
  Table available_;
};

}  // namespace velmor::serial
