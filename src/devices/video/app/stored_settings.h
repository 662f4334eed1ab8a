// The settings that users store for a camera: kept in the camera database by device identifier,
// so that they outlive restarts and apply whenever the camera is present, also to a camera that
// is not there yet.

#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/video/component/component.h"
#include "devices/video/settings/records.h"
#include "devices/video/store/camera_infos.h"

namespace velmor::video {

// A change of a camera's settings: what is absent stays as it is. Each of `properties` replaces
// the property of its name, or is appended; the others stay.
struct CameraInfoChange {
  std::optional<std::string> model_name;
  std::optional<std::string> name;
  std::optional<CaptureType> capture_type;
  std::optional<bool> store_image;
  std::optional<int64_t> interval;
  std::optional<bool> draw_bounding_boxes;
  std::optional<std::string> profile_to_use;
  CameraProperties properties;
};

void ApplyChange(CameraInfo& info, const CameraInfoChange& change);

// All methods may be called from any thread; both references must outlive this. After each
// change the present camera is handed its stored settings.
class StoredCameraSettings {
 public:
  StoredCameraSettings(const CameraInfoStore& store, CameraComponent& cameras)
      : store_(store), cameras_(cameras) {}

  // With the properties in clear. Fails with devices::kErrDeviceInfoNotFound.
  Result<CameraInfo> Get(std::string_view device_id) const;

  // Changes the device's stored settings, or stores its first. Those begin as an ONVIF camera's,
  // capturing a picture a second, but keep or drop pictures and draw their detections as the
  // present camera does now: a first change of the name must not stop its saved pictures.
  Status Save(const std::string& device_id, const CameraInfoChange& change);

  // Stores `info` as a record of its device, beside any that it has.
  Status Create(CameraInfo info);

  // Overwrites the device's record, properties included. Fails with
  // devices::kErrDeviceInfoNotFound.
  Status Update(const CameraInfo& info);

  // Applies `change` to the device's settings as they are stored at the time of writing. Fails
  // with devices::kErrDeviceInfoNotFound.
  Status Change(std::string_view device_id, const std::function<void(CameraInfo&)>& change);

  // The present camera keeps the settings that it has until it is added again. Fails with
  // devices::kErrDeviceInfoNotFound.
  Status Delete(std::string_view device_id);

  // Hands every present camera its stored settings. A failure to read them is logged, and
  // leaves the cameras as they are.
  void ReloadAll();

 private:
  void Reload(std::string_view device_id);

  const CameraInfoStore& store_;
  CameraComponent& cameras_;
  // Held by each reload from its reading of the store to the cameras' taking what it read, so
  // that one that read before a change made beside it cannot hand its older settings on last.
  std::mutex reload_mutex_;
};

}  // namespace velmor::video
