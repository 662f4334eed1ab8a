// The records through which the REST API shows cameras and takes changes of their settings.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devices/video/app/manual_entries.h"
#include "devices/video/app/stored_settings.h"
#include "devices/video/cameras/camera.h"
#include "devices/video/component/component.h"
#include "devices/video/settings/records.h"
#include "value/codec.h"
#include "value/record.h"

namespace velmor::video {

// A camera property as users see and send it. "TypedValue" is the value as JSON of its type.
struct DeviceProperty {
  std::string name;
  std::vector<TranslatedName> display_name;
  std::string value;
  RawJson typed_value;  // Written as null when the value does not convert.
  PropertyType property_type = PropertyType::kString;
  DisplayType display_type = DisplayType::kText;

  static constexpr auto kFields = Fields(
      Field("Name", &DeviceProperty::name), Field("DisplayName", &DeviceProperty::display_name),
      Field("Value", &DeviceProperty::value), Field("TypedValue", &DeviceProperty::typed_value),
      Field("PropertyType", &DeviceProperty::property_type),
      Field("DisplayType", &DeviceProperty::display_type));
};

// A present camera, with the manual entry that made it, if one did.
struct CameraRecord {
  std::string device_id;
  std::string name;
  std::string model_name;
  CameraCategory category = CameraCategory::kUvc;
  bool enabled = false;
  CaptureType capture_type = CaptureType::kNone;
  bool store_image = false;
  int64_t interval = 0;
  bool draw_bounding_boxes = false;
  bool profile_support = false;
  std::string profile_to_use;
  std::vector<CameraProfile> profiles_available;
  std::vector<DeviceProperty> device_properties;
  std::optional<ManualEntry> entry;  // Null when none.

  static constexpr auto kFields = Fields(
      Field("DeviceId", &CameraRecord::device_id), Field("Name", &CameraRecord::name),
      Field("ModelName", &CameraRecord::model_name),
      Field("CameraCategory", &CameraRecord::category), Field("Enabled", &CameraRecord::enabled),
      Field("CaptureType", &CameraRecord::capture_type),
      Field("SaveImage", &CameraRecord::store_image), Field("Interval", &CameraRecord::interval),
      Field("DrawDetectedAreaFrame", &CameraRecord::draw_bounding_boxes),
      Field("ProfileSupport", &CameraRecord::profile_support),
      Field("ProfileToUse", &CameraRecord::profile_to_use),
      Field("ProfilesAvailable", &CameraRecord::profiles_available),
      Field("CameraDeviceProperties", &CameraRecord::device_properties),
      Field("Entry", &CameraRecord::entry));
};

// Manual entries by the device id of their camera; of two for one device the later wins.
using EntriesByDevice = std::map<std::string, ManualEntry, std::less<>>;
EntriesByDevice IndexByDevice(const std::vector<ManualEntry>& entries);

CameraRecord DescribeCamera(const Camera& camera, const EntriesByDevice& entries);

// The present camera of the device. Fails with devices::kErrDeviceNotFound.
Result<CameraRecord> DescribeCamera(const CameraComponent& cameras, const ManualEntries& entries,
                                    std::string_view device_id);

// A change of a camera's settings. Each member counts when it is present and not null; a value of
// another type ("Interval": 1.5) refuses the whole change.
struct CameraSettingsInput {
  std::optional<std::string> name;
  std::optional<int64_t> capture_type;
  std::optional<bool> store_image;
  std::optional<int64_t> interval;
  std::optional<bool> draw_bounding_boxes;
  std::optional<std::string> profile_to_use;
  std::optional<std::vector<DeviceProperty>> properties;

  static constexpr auto kFields =
      Fields(Field("Name", &CameraSettingsInput::name),
             Field("CaptureType", &CameraSettingsInput::capture_type),
             Field("SaveImage", &CameraSettingsInput::store_image),
             Field("Interval", &CameraSettingsInput::interval),
             Field("DrawDetectedAreaFrame", &CameraSettingsInput::draw_bounding_boxes),
             Field("ProfileToUse", &CameraSettingsInput::profile_to_use),
             Field("CameraDeviceProperties", &CameraSettingsInput::properties));
};

// Fails, with the status 400, when a property's value does not convert to its type: then no
// setting of the input changes.
Result<CameraInfoChange> ChangeOf(const CameraSettingsInput& input);

// The stored form of a property that a user sent: "TypedValue", when present (null included),
// in the text of its type, else "Value", which must convert to its type.
Result<CameraProperty> StoredProperty(const DeviceProperty& input);

}  // namespace velmor::video
