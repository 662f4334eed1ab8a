// What every camera is, whatever its kind: its information, settings and properties, the switch of
// its capture task, and the observers that receive its pictures. Optional capabilities are
// contracts of their own, which callers test a camera for before they use them:
//
//   if (auto* snapshots = dynamic_cast<SnapshotCapable*>(camera.get())) {
//     const Snapshot snapshot = TRY(snapshots->TakeSnapshot(context, options));
//   }

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "devices/video/media/event.h"
#include "devices/video/media/snapshot.h"
#include "devices/video/settings/records.h"
#include "value/record.h"

namespace velmor::video {

enum class CameraCategory : int { kUvc = 0, kOnvif = 1, kImageFolder = 2, kRtsp = 3 };

struct CameraInformation {
  std::string model_name;  // Fixed for each kind.
  std::string name;        // Shown to users; stored settings may replace it.
  std::string device_id;   // Identifies the camera in the whole video manager.
  CameraCategory category = CameraCategory::kUvc;

  bool operator==(const CameraInformation&) const = default;

  static constexpr auto kFields = Fields(Field("ModelName", &CameraInformation::model_name),
                                         Field("Name", &CameraInformation::name),
                                         Field("DeviceId", &CameraInformation::device_id),
                                         Field("CameraCategory", &CameraInformation::category));
};

struct CameraSettings {
  bool enabled = false;  // Only Capture() sets it.
  CaptureType capture_type = CaptureType::kPicture;
  std::string profile_to_use;
  bool store_image = false;  // The data processor keeps each picture as a file.
  int64_t interval = 0;      // Seconds from the start of one picture fetch to that of the next.
  bool draw_bounding_boxes = false;
  std::string output_dir;  // When set, recordings go below it instead of the camera's folder.

  bool operator==(const CameraSettings&) const = default;

  static constexpr auto kFields =
      Fields(Field("Enabled", &CameraSettings::enabled),
             Field("CaptureType", &CameraSettings::capture_type),
             Field("ProfileToUse", &CameraSettings::profile_to_use),
             Field("SaveImage", &CameraSettings::store_image),
             Field("Interval", &CameraSettings::interval),
             Field("DrawDetectedAreaFrame", &CameraSettings::draw_bounding_boxes));
};

// All methods may be called from any thread. The records come as copies, taken under the
// camera's lock.
class Camera {
 public:
  virtual ~Camera() = default;

  // Switches the capture task on or off; switches of one camera happen one after the other.
  // Switching off waits until the task has ended.
  virtual void Capture(bool on) = 0;

  virtual void Register(std::shared_ptr<EventObserver> observer) = 0;
  virtual void Deregister(const EventObserver& observer) = 0;
  // A delivery already under way finishes with the observers that it began with.
  virtual void DeregisterAll() = 0;
  // Delivers to every observer, one after the other, on the calling thread.
  virtual void Notify(const Event& event) = 0;

  // Ends the camera's activity before it is dropped: when it returns, no capture task runs.
  virtual void Destroy() = 0;

  virtual CameraProperties DeviceProperties() const = 0;
  virtual CameraInformation Info() const = 0;
  virtual CameraSettings Settings() const = 0;

  // Applies stored settings to the live records; each kind tells what it does with none.
  virtual void SetCameraInfo(const std::optional<CameraInfo>& info) = 0;
};

using CameraPointer = std::shared_ptr<Camera>;

class SnapshotCapable {
 public:
  virtual ~SnapshotCapable() = default;

  // One picture on demand, beside the capture task. The options override the stored profile and
  // credentials for this call.
  virtual Result<Snapshot> TakeSnapshot(const Context& context, const CaptureOptions& options) = 0;
};

class VideoCapable {
 public:
  virtual ~VideoCapable() = default;

  // Records one file of `duration` into `folder`; an empty `file_name` gives an automated one.
  virtual Result<Video> RecordVideo(const Context& context, const CaptureOptions& options,
                                    Duration duration, const std::string& folder,
                                    const std::string& file_name) = 0;

  // The URI of a live stream.
  virtual Result<Stream> StreamVideo() = 0;
};

class ProfileCapable {
 public:
  virtual ~ProfileCapable() = default;

  virtual std::string GetCurrentCameraProfile() const = 0;
  virtual std::vector<CameraProfile> ListCameraProfiles() const = 0;
};

class RefreshCapable {
 public:
  virtual ~RefreshCapable() = default;

  // Fetches the camera's state again: its services and profiles.
  virtual Status Refresh(const Context& context) = 0;
};

class Testable {
 public:
  virtual ~Testable() = default;

  // The first step of the self-test that fails, or nothing when the camera passes.
  virtual std::optional<TestRoutineFailure> RunTestRoutine(const Context& context) = 0;
};

// The camera as users see it: information, settings and properties in one object.
struct CameraView {
  static CameraView Of(const Camera& camera);

  CameraInformation info;
  CameraSettings settings;
  CameraProperties properties;

  static constexpr auto kFields = Fields(Embed(&CameraView::info), Embed(&CameraView::settings),
                                         Field("CameraDeviceProperties", &CameraView::properties));
};

}  // namespace velmor::video
