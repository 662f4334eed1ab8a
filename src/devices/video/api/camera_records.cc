#include "devices/video/api/camera_records.h"

#include "devices/common/binding.h"
#include "devices/video/settings/errors.h"
#include "devices/video/settings/property_values.h"
#include "net/http/status.h"
#include "value/json.h"

namespace velmor::video {
namespace {

DeviceProperty Describe(const CameraProperty& property) {
  Result<std::string> typed = PropertyTextToJson(property.property_type, property.value);
  return {.name = property.name,
          .display_name = property.display_name,
          .value = property.value,
          .typed_value = {typed ? std::move(*typed) : std::string()},
          .property_type = property.property_type,
          .display_type = property.display_type};
}

}  // namespace

EntriesByDevice IndexByDevice(const std::vector<ManualEntry>& entries) {
  EntriesByDevice index;
  for (const ManualEntry& entry : entries) index.insert_or_assign(entry.device_id, entry);
  return index;
}

CameraRecord DescribeCamera(const Camera& camera, const EntriesByDevice& entries) {
  const CameraInformation info = camera.Info();
  const CameraSettings settings = camera.Settings();
  CameraRecord record{.device_id = info.device_id,
                      .name = info.name,
                      .model_name = info.model_name,
                      .category = info.category,
                      .enabled = settings.enabled,
                      .capture_type = settings.capture_type,
                      .store_image = settings.store_image,
                      .interval = settings.interval,
                      .draw_bounding_boxes = settings.draw_bounding_boxes};
  for (const CameraProperty& property : camera.DeviceProperties()) {
    record.device_properties.push_back(Describe(property));
  }
  if (const auto* profiles = dynamic_cast<const ProfileCapable*>(&camera)) {
    record.profile_support = true;
    record.profile_to_use = profiles->GetCurrentCameraProfile();
    record.profiles_available = profiles->ListCameraProfiles();
  }
  if (const auto found = entries.find(info.device_id); found != entries.end()) {
    record.entry = found->second;
  }
  return record;
}

Result<CameraRecord> DescribeCamera(const CameraComponent& cameras, const ManualEntries& entries,
                                    std::string_view device_id) {
  const CameraPointer camera = cameras.GetCamera(device_id);
  if (!camera) return devices::kErrDeviceNotFound;
  return DescribeCamera(*camera, IndexByDevice(TRY(entries.GetAll())));
}

Result<CameraProperty> StoredProperty(const DeviceProperty& input) {
  CameraProperty property{.name = input.name,
                          .display_name = input.display_name,
                          .value = input.value,
                          .property_type = input.property_type,
                          .display_type = input.display_type};
  if (!input.typed_value.text.empty()) {
    property.value = TRY(PropertyJsonToText(input.property_type, input.typed_value.text));
  } else {
    TRY(PropertyTextToJson(input.property_type, input.value));
  }
  return property;
}

Result<CameraInfoChange> ChangeOf(const CameraSettingsInput& input) {
  CameraInfoChange change{.name = input.name,
                          .store_image = input.store_image,
                          .interval = input.interval,
                          .draw_bounding_boxes = input.draw_bounding_boxes,
                          .profile_to_use = input.profile_to_use};
  if (input.capture_type) change.capture_type = static_cast<CaptureType>(*input.capture_type);
  if (input.properties && input.properties->size() > kMaxCameraProperties) {
    return Errorf(kErrTooManyProperties,
                  "too many camera properties: {}, where a camera holds at most {}",
                  input.properties->size(), kMaxCameraProperties);
  }
  for (const DeviceProperty& property : input.properties.value_or(std::vector<DeviceProperty>())) {
    Result<CameraProperty> stored = StoredProperty(property);
    if (!stored) return http::WithStatus(http::kBadRequest, stored.error());
    change.properties.push_back(std::move(*stored));
  }
  return change;
}

}  // namespace velmor::video
