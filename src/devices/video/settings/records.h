// The records that describe cameras to users and to the camera database: properties, stored
// settings, capture options, profiles, test results, virtual cameras and manual entries.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/common/property.h"
#include "value/record.h"

namespace velmor::video {

using devices::DisplayType;
using devices::PropertyType;

// How a camera is capturing: pictures at an interval or hourly video files. Any other number
// starts no capture task.
enum class CaptureType : int { kNone = 0, kPicture = 1, kVideo = 2 };

struct TranslatedName {
  std::string lang = "Default";
  std::string value;

  bool operator==(const TranslatedName&) const = default;

  static constexpr auto kFields =
      Fields(Field("Lang", &TranslatedName::lang), Field("Value", &TranslatedName::value));
};

struct CameraProperty {
  // A property with one display name in the language "Default".
  static CameraProperty Make(std::string name, std::string display_name, std::string value,
                             PropertyType property_type, DisplayType display_type);

  int64_t id = 0;  // The database row; neither read nor written as JSON.
  std::string name;
  std::vector<TranslatedName> display_name;
  std::string value;  // In the text form of `property_type`.
  PropertyType property_type = PropertyType::kString;
  DisplayType display_type = DisplayType::kText;
  int64_t info_id = 0;  // The row of the stored settings that hold it.

  bool operator==(const CameraProperty&) const = default;

  static constexpr auto kFields = Fields(
      Field("Name", &CameraProperty::name), Field("DisplayName", &CameraProperty::display_name),
      Field("Value", &CameraProperty::value), Field("PropertyType", &CameraProperty::property_type),
      Field("DisplayType", &CameraProperty::display_type));
};

using CameraProperties = std::vector<CameraProperty>;

// The settings that a user stored for one device.
struct CameraInfo {
  int64_t id = 0;
  std::string ident;  // A UUID, in its canonical form.
  std::string device_id;
  std::string model_name;
  std::string name;
  CaptureType capture_type = CaptureType::kNone;
  bool store_image = false;
  int64_t interval = 0;  // Seconds.
  bool draw_bounding_boxes = false;
  std::string profile_to_use;
  CameraProperties properties;

  bool operator==(const CameraInfo&) const = default;

  static constexpr auto kFields =
      Fields(Field("DeviceId", &CameraInfo::device_id), Field("ModelName", &CameraInfo::model_name),
             Field("Name", &CameraInfo::name), Field("CaptureType", &CameraInfo::capture_type),
             Field("SaveImage", &CameraInfo::store_image), Field("Interval", &CameraInfo::interval),
             Field("DrawDetectedAreaFrame", &CameraInfo::draw_bounding_boxes),
             Field("ProfileToUse", &CameraInfo::profile_to_use),
             Field("CameraDeviceProperties", &CameraInfo::properties));
};

struct Credentials {
  std::string user;
  std::string password;

  bool operator==(const Credentials&) const = default;
};

// What one capture request brings to override the stored profile and credentials.
struct CaptureOptions {
  // Each of these options' own, where it has one, else the fallback's.
  CaptureOptions ApplyFallback(const CaptureOptions& fallback) const;

  std::string use_profile;  // A profile id, or empty for none.
  std::optional<Credentials> use_userinfo;

  bool operator==(const CaptureOptions&) const = default;
};

struct CameraProfile {
  std::string id;
  std::string name;
  std::string description;

  bool operator==(const CameraProfile&) const = default;

  static constexpr auto kFields =
      Fields(Field("Id", &CameraProfile::id), Field("Name", &CameraProfile::name),
             Field("Description", &CameraProfile::description));
};

// The step of a camera's self-test that failed, and what the user can do about it.
struct TestRoutineFailure {
  TestRoutineFailure Suggest(std::string text) const { return {step, problem, std::move(text)}; }

  std::string step;
  std::string problem;
  std::string suggestion;  // May be empty.

  bool operator==(const TestRoutineFailure&) const = default;

  static constexpr auto kFields = Fields(Field("Step", &TestRoutineFailure::step),
                                         Field("Problem", &TestRoutineFailure::problem),
                                         Field("Suggestion", &TestRoutineFailure::suggestion));
};

struct TestRoutineResult {
  bool pass = false;
  std::optional<TestRoutineFailure> failure;

  static constexpr auto kFields = Fields(Field("Pass", &TestRoutineResult::pass),
                                         Field("Failure", &TestRoutineResult::failure));
};

// Binds a camera to a data kind, an area and a layer.
struct VirtualCamera {
  int64_t id = 0;
  std::string ident;
  std::string device_id;
  std::string kind_id;
  bool enabled = false;
  std::string area_ident;
  std::string layer_ident;
  std::string name;
  int64_t num_order = 0;

  bool operator==(const VirtualCamera&) const = default;

  static constexpr auto kFields = Fields(
      Field("Id", &VirtualCamera::ident), Field("DeviceId", &VirtualCamera::device_id),
      Field("KindId", &VirtualCamera::kind_id), Field("Enabled", &VirtualCamera::enabled),
      Field("AreaId", &VirtualCamera::area_ident), Field("LayerId", &VirtualCamera::layer_ident),
      Field("Name", &VirtualCamera::name), Field("NumOrder", &VirtualCamera::num_order));
};

// The types of device entries, as stored.
inline constexpr std::string_view kEntryOnvif = "ONVIF";
inline constexpr std::string_view kEntryFolder = "Folder";
inline constexpr std::string_view kEntryRtsp = "RTSP";
inline constexpr std::string_view kEntryUvc = "UVC";

// A camera that a user added by hand.
struct ManualEntry {
  int64_t id = 0;
  std::string ident;
  std::string type;  // One of the entry types above.
  std::string target;
  std::string device_id;

  bool operator==(const ManualEntry&) const = default;

  static constexpr auto kFields =
      Fields(Field("Id", &ManualEntry::ident), Field("Type", &ManualEntry::type),
             Field("Target", &ManualEntry::target), Field("DeviceId", &ManualEntry::device_id));
};

}  // namespace velmor::video
