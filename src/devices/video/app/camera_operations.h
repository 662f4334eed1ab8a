// What users ask of one camera on demand: a picture, a video file or its stream's address, its
// self-test, a refresh of its state and the reset of its stored settings. Each operation uses the
// ability that the camera's kind offers, and refuses one that it lacks.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "devices/video/app/stored_settings.h"
#include "devices/video/component/component.h"
#include "devices/video/media/snapshot.h"
#include "devices/video/settings/records.h"

namespace velmor::video {

inline constexpr int64_t kMaxVideoSeconds = 300;

// Credentials count only when both are given; otherwise the camera uses its stored ones.
struct PictureRequest {
  std::string device_id;
  std::string profile_id;  // Empty: the camera's stored or automatic choice.
  std::optional<std::string> username;
  std::optional<std::string> password;
};

struct VideoRequest {
  std::string device_id;
  int64_t duration_seconds = 0;
  std::string output_dir;
  std::string output_file_name;  // Empty: a name made from the time.
  std::string profile_id;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

// All methods may be called from any thread; both references must outlive this. Each fails with
// devices::kErrDeviceNotFound when no camera has the device id, and otherwise with the camera's
// own error unchanged.
class CameraOperations {
 public:
  // `input_folder` is the folder to which folder cameras are reset.
  CameraOperations(CameraComponent& cameras, StoredCameraSettings& settings,
                   std::string input_folder)
      : cameras_(cameras), settings_(settings), input_folder_(std::move(input_folder)) {}

  // A picture that decodes comes encoded anew in its own format; one that does not, as taken.
  Result<Snapshot> TakePicture(const Context& context, const PictureRequest& request) const;

  // The duration, the folder and a file name that would lead out of the folder are refused with
  // parameter errors before the camera is looked up.
  Result<Video> TakeVideo(const Context& context, const VideoRequest& request) const;

  Result<Stream> TakeVideoStream(std::string_view device_id) const;

  // A camera that fails its self-test is a result, not an error.
  Result<TestRoutineResult> RunCameraTest(const Context& context, std::string_view device_id) const;

  // The same, with a failed test as the error "step: problem[: suggestion]".
  Status TestCamera(const Context& context, std::string_view device_id) const;

  // Reads an ONVIF camera's state again; other kinds have nothing to refresh.
  Status RefreshCamera(const Context& context, std::string_view device_id) const;

  // Stores the defaults of the camera's kind over its stored settings, which it must have
  // (devices::kErrDeviceInfoNotFound). Every folder camera is reset to the input folder; RTSP
  // cameras have no defaults.
  Status ResetCamera(std::string_view device_id) const;

 private:
  Result<CameraPointer> Find(std::string_view device_id) const;

  CameraComponent& cameras_;
  StoredCameraSettings& settings_;
  const std::string input_folder_;
};

}  // namespace velmor::video
