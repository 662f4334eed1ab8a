// The cameras of the video manager: made from device entries by the kind of their type, kept by
// identifier with the settings that users stored for them, and connected to the one observer of
// their pictures and to the handler that decides when they capture.

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/video/cameras/camera.h"
#include "devices/video/entries/entry.h"

namespace velmor::video {

// One kind of camera, and the entry type that it is made for.
struct CameraKind {
  std::string_view entry_type;
  Result<CameraPointer> (*make)(const DeviceEntry& entry);
};

// Every kind, one row each. No entry type appears twice.
std::span<const CameraKind> CameraKinds();

// A camera of the kind for the entry's type, with its default settings and capture off. Fails
// with "entry X not supported" for a type that no kind takes, or with the kind's own error.
Result<CameraPointer> NewCamera(const DeviceEntry& entry);

// Told after a camera has been added or removed; it must allow calls from any thread.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;

  virtual void OnCameraAdded(const CameraPointer& camera) = 0;
  virtual void OnCameraRemoved(const CameraPointer& camera) = 0;
};

// All methods may be called from any thread. No lock is held while a camera or the handler is
// called, so a camera may be removed while requests still use it: they share its ownership.
class CameraComponent {
 public:
  // Both are set before the first camera is added. The handler must outlive the component.
  void SetDataEventObserver(std::shared_ptr<EventObserver> observer);
  void SetDeviceHandler(DeviceHandler* handler);

  // Registers the observer on the camera, stores it under `id` (its device id), applies its
  // stored settings and tells the handler. A camera that was stored under the same id stops.
  void AddCamera(const std::string& id, CameraPointer camera);

  // Takes the camera out of the table, then drops its observers, tells the handler and destroys
  // it: when this returns, its capture task has ended. Nothing for an unknown id.
  void RemoveCamera(std::string_view id);

  std::vector<CameraPointer> GetCameras() const;
  CameraPointer GetCamera(std::string_view device_id) const;  // Null when there is none.

  // Keep stored settings; the cameras learn of them through the reloads.
  void SetCameraInfo(const std::optional<CameraInfo>& info);
  void SetCameraInfos(const std::optional<std::vector<CameraInfo>>& infos);
  void ReloadInfos();
  void ReloadInfo(std::string_view device_id);

  // Adds the preset folder camera of the input folder.
  void AddFolderAsCamera(const std::string& folder);

 private:
  std::optional<CameraInfo> StoredInfo(std::string_view device_id) const;

  mutable std::mutex mutex_;
  std::map<std::string, CameraPointer, std::less<>> available_;
  std::shared_ptr<EventObserver> observer_;
  DeviceHandler* handler_ = nullptr;

  mutable std::mutex infos_mutex_;
  std::map<std::string, CameraInfo, std::less<>> infos_;
};

}  // namespace velmor::video
