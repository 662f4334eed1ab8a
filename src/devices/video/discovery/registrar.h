// The camera registrar: the one way by which cameras come and go. Watchers report the devices
// that they find or lose, and stored manual entries are handed over at start and when users add
// them; the registrar makes each camera of the kind for its entry and puts it into the camera
// component, which applies the stored settings and tells the device handler.

#pragma once

#include <memory>
#include <vector>

#include "devices/video/component/component.h"
#include "devices/video/entries/entry.h"
#include "devices/video/settings/records.h"

namespace velmor::video {

// Told by a watcher of each device that appears or disappears; calls come from its scan task.
class WatcherHandler {
 public:
  virtual ~WatcherHandler() = default;

  virtual void OnDeviceAdded(const DeviceEntry& entry) = 0;
  virtual void OnDeviceRemoved(const DeviceEntry& entry) = 0;
};

// A source of devices that scans on a task of its own between Start() and Stop().
class Watcher {
 public:
  virtual ~Watcher() = default;

  // Null stops the reports; a report under way may still arrive until Stop() has returned.
  virtual void SetHandler(WatcherHandler* handler) = 0;
  virtual void Start() = 0;
  // Returns once the scan task has ended, promptly also during a scan.
  virtual void Stop() = 0;
};

// All methods may be called from any thread; `cameras` must outlive the registrar.
class CameraRegistrar final : public WatcherHandler {
 public:
  CameraRegistrar(CameraComponent& cameras, std::vector<std::unique_ptr<Watcher>> watchers);
  ~CameraRegistrar() override;

  // Starts the watchers, in order, with this as their handler.
  void Start();
  // Stops them, in order; they report nothing afterwards.
  void Stop();

  // Makes the entry's camera and adds it. A failure is logged.
  void OnDeviceAdded(const DeviceEntry& entry) override;
  // Removes the camera "Camera" + the entry's id, if there is one.
  void OnDeviceRemoved(const DeviceEntry& entry) override;

  // The camera of a stored manual entry; an entry of a type that is not made by hand is passed
  // over.
  void OnManualEntryAdded(const ManualEntry& entry);
  void OnManualEntryRemoved(const ManualEntry& entry);

 private:
  CameraComponent& cameras_;
  const std::vector<std::unique_ptr<Watcher>> watchers_;
};

}  // namespace velmor::video
