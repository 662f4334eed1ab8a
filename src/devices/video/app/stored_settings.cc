#include "devices/video/app/stored_settings.h"

#include "base/uuid.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

// Whatever the kind of the camera, its first stored settings have this model name.
constexpr std::string_view kFirstModelName = "PictureOnvifDevice";

}  // namespace

void ApplyChange(CameraInfo& info, const CameraInfoChange& change) {
  if (change.model_name) info.model_name = *change.model_name;
  if (change.name) info.name = *change.name;
  if (change.capture_type) info.capture_type = *change.capture_type;
  if (change.store_image) info.store_image = *change.store_image;
  if (change.interval) info.interval = *change.interval;
  if (change.draw_bounding_boxes) info.draw_bounding_boxes = *change.draw_bounding_boxes;
  if (change.profile_to_use) info.profile_to_use = *change.profile_to_use;
  for (const CameraProperty& property : change.properties) {
    const auto found = std::ranges::find(info.properties, property.name, &CameraProperty::name);
    if (found == info.properties.end()) {
      info.properties.push_back(property);
    } else {
      *found = property;
    }
  }
}

Result<CameraInfo> StoredCameraSettings::Get(std::string_view device_id) const {
  return store_.Get(device_id);
}

Status StoredCameraSettings::Save(const std::string& device_id, const CameraInfoChange& change) {
  CameraInfo first{.ident = Uuid::Random().ToString(),
                   .device_id = device_id,
                   .model_name = std::string(kFirstModelName),
                   .capture_type = CaptureType::kPicture,
                   .interval = 1};
  if (const CameraPointer camera = cameras_.GetCamera(device_id)) {
    const CameraSettings live = camera->Settings();
    first.store_image = live.store_image;
    first.draw_bounding_boxes = live.draw_bounding_boxes;
  }
  TRY(store_.Save(device_id, first, [&](CameraInfo& info) { ApplyChange(info, change); }));
  Reload(device_id);
  return {};
}

Status StoredCameraSettings::Create(CameraInfo info) {
  TRY(store_.Create(info));
  Reload(info.device_id);
  return {};
}

Status StoredCameraSettings::Update(const CameraInfo& info) {
  TRY(store_.Update(info));
  Reload(info.device_id);
  return {};
}

Status StoredCameraSettings::Delete(std::string_view device_id) {
  TRY(store_.Delete(device_id));
  Reload(device_id);
  return {};
}

void StoredCameraSettings::ReloadAll() {
  Result<std::vector<CameraInfo>> infos = store_.GetAll();
  // With nothing stored the settings in memory stay as they are.
  if (infos && !infos->empty()) cameras_.SetCameraInfos(std::move(*infos));
  cameras_.ReloadInfos();
}

void StoredCameraSettings::Reload(std::string_view device_id) {
  Result<CameraInfo> info = store_.Get(device_id);
  if (!info) return;
  cameras_.SetCameraInfo(std::move(*info));
  cameras_.ReloadInfo(device_id);
}

}  // namespace velmor::video
