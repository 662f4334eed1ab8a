/*
 * Changes stored camera settings and passes the outcome on to the live cameras. Each writing
 * method goes to the store first and calls Reload only once that has succeeded, so a refused
 * change never reaches a camera. Reload reads the record back from the store instead of using the
 * caller's copy. The reload mutex covers that reading and the handover, not the write before them.
 */
#include "devices/video/app/stored_settings.h"

#include "base/text.h"
#include "base/uuid.h"
#include "devices/video/settings/errors.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

// Whatever the kind of the camera, its first stored settings have this model name.
constexpr std::string_view kFirstModelName = "PictureOnvifDevice";
constexpr std::string_view kPasswordProperty = "password";

}  // namespace

void ApplyChange(CameraInfo& info, const CameraInfoChange& change) {
  if (change.model_name) info.model_name = *change.model_name;
  if (change.name) info.name = *change.name;
  if (change.capture_type) info.capture_type = *change.capture_type;
  if (change.store_image) info.store_image = *change.store_image;
  if (change.interval) info.interval = *change.interval;
  if (change.draw_bounding_boxes) info.draw_bounding_boxes = *change.draw_bounding_boxes;
  if (change.profile_to_use) info.profile_to_use = *change.profile_to_use;
  // Taken by copy, since the entry is altered and moved from while `change` is const. Entries
  // apply in order: "Zoom" = 1 followed by "zoom" = 2 on a camera without either leaves one
  // property, "Zoom" = 2.
  for (CameraProperty property : change.properties) {
    // Cameras read their properties in any letter case, so "password" is as much their password
    // as "Password" is, and is sealed as one; and one name in two forms is one property.
    if (EqualsIgnoreCase(property.name, kPasswordProperty)) {
      property.display_type = DisplayType::kPassword;
    }
    const auto found = std::ranges::find_if(info.properties, [&](const CameraProperty& stored) {
      return EqualsIgnoreCase(stored.name, property.name);
    });
    if (found == info.properties.end()) {
      info.properties.push_back(std::move(property));
    } else {
      // The stored spelling is rescued before the whole property is overwritten, so a change to
      // "password" keeps the name "Password" and takes everything else from the change.
      property.name = std::move(found->name);
      *found = std::move(property);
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
  // Without a present camera both flags keep the record's own defaults.
  if (const CameraPointer camera = cameras_.GetCamera(device_id)) {
    const CameraSettings live = camera->Settings();
    first.store_image = live.store_image;
    first.draw_bounding_boxes = live.draw_bounding_boxes;
  }
  // The callback returns nothing, so a refusal leaves it through this variable.
  Status refused;
  TRY(store_.Save(device_id, first, [&](CameraInfo& info) {
    // Works on a copy so that a change over the limit is dropped whole, its name and interval
    // included. The count is taken after merging: a camera already at the limit can still have a
    // property replaced, but not one added.
    CameraInfo changed = info;
    ApplyChange(changed, change);
    if (changed.properties.size() > kMaxCameraProperties) {
      refused = Errorf(kErrTooManyProperties,
                       "too many camera properties: {}, where a camera holds at most {}",
                       changed.properties.size(), kMaxCameraProperties);
      return;  // The stored settings stay as they were.
    }
    info = std::move(changed);
  }));
  // Checked apart from the store's own result, and before the reload, because the store does not
  // learn of the refusal.
  TRY(refused);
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

Status StoredCameraSettings::Change(std::string_view device_id,
                                    const std::function<void(CameraInfo&)>& change) {
  TRY(store_.Change(device_id, change));
  Reload(device_id);
  return {};
}

Status StoredCameraSettings::Delete(std::string_view device_id) {
  TRY(store_.Delete(device_id));
  Reload(device_id);
  return {};
}

void StoredCameraSettings::ReloadAll() {
  const std::lock_guard reloading(reload_mutex_);
  Result<std::vector<CameraInfo>> infos = store_.GetAll();
  // With nothing stored the settings in memory stay as they are.
  if (infos && !infos->empty()) cameras_.SetCameraInfos(std::move(*infos));
  // Runs even when nothing was read, with the settings already in memory.
  cameras_.ReloadInfos();
}

void StoredCameraSettings::Reload(std::string_view device_id) {
  const std::lock_guard reloading(reload_mutex_);
  Result<CameraInfo> info = store_.Get(device_id);
  // After a deletion that leaves no record this is the normal way out. The caller hears of no
  // failure, as its change is already stored.
  if (!info) return;
  // Must precede the reload, which applies the settings held in memory.
  cameras_.SetCameraInfo(std::move(*info));
  cameras_.ReloadInfo(device_id);
}

}  // namespace velmor::video
