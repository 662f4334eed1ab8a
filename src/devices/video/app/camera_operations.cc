/*
 * Carries out a single request against a single camera. The device id is turned into a shared
 * camera pointer by Find, a dynamic_cast then asks that camera for the ability needed, and the
 * camera does the work. TestCamera goes through RunCameraTest instead and turns its result into a
 * status. Nothing is kept between calls. Only the reset writes stored settings, and it does so
 * through the settings object, which also hands them to the camera.
 */
#include "devices/video/app/camera_operations.h"

#include "base/path.h"
#include "devices/common/binding.h"
#include "devices/video/cameras/errors.h"
#include "devices/video/cameras/folder/folder_camera.h"
#include "devices/video/cameras/onvif/onvif_camera.h"
#include "devices/video/cameras/uvc/uvc_camera.h"
#include "devices/video/settings/errors.h"

namespace velmor::video {
namespace {

// Serves both request types, which share the names of the three fields read here. A username
// without a password, or the reverse, leaves the credentials unset.
template <typename Request>
CaptureOptions OptionsOf(const Request& request) {
  CaptureOptions options{.use_profile = request.profile_id};
  if (request.username && request.password) {
    options.use_userinfo = Credentials{*request.username, *request.password};
  }
  return options;
}

}  // namespace

// Turns the component's null pointer into an error, so callers that unwrap the result with TRY can
// use the pointer unchecked.
Result<CameraPointer> CameraOperations::Find(std::string_view device_id) const {
  CameraPointer camera = cameras_.GetCamera(device_id);
  if (!camera) return devices::kErrDeviceNotFound;
  return camera;
}

Result<Snapshot> CameraOperations::TakePicture(const Context& context,
                                               const PictureRequest& request) const {
  const CameraPointer camera = TRY(Find(request.device_id));
  // The cast pointer owns nothing: `camera` must stay in scope until the call on it returns, which
  // keeps the object alive even if it is dropped elsewhere meanwhile.
  auto* const snapshots = dynamic_cast<SnapshotCapable*>(camera.get());
  if (snapshots == nullptr) return Error("snapshot taking not supported");
  Snapshot snapshot = TRY(snapshots->TakeSnapshot(context, OptionsOf(request)));
  if (snapshot.Decode()) {
    // Once the picture has decoded, a failure to encode it fails the whole call; the bytes as
    // taken are not used as a fallback.
    snapshot.bytes = TRY(snapshot.Encode(), "encode snapshot as {}", snapshot.format);
  }
  return snapshot;
}

Result<Video> CameraOperations::TakeVideo(const Context& context,
                                          const VideoRequest& request) const {
  // With a maximum of 300, durations of 1 and 300 pass, while 0, -5 and 301 are refused.
  if (request.duration_seconds <= 0) return ParameterError("duration", "must be greater than 0");
  if (request.duration_seconds > kMaxVideoSeconds) {
    return RequireParameterNumMax("duration", kMaxVideoSeconds);
  }
  // Comes before the file name's check, which needs a folder to confine the name to.
  if (request.output_dir.empty()) return ParameterError("output dir", "is required");
  // The folder is the client's to choose; the file name only names a file in it.
  if (!request.output_file_name.empty() &&
      !ConfinePathStrictly(request.output_dir, request.output_file_name)) {
    return ParameterError("output filename", "must name a file inside the output dir");
  }
  const CameraPointer camera = TRY(Find(request.device_id));
  auto* const videos = dynamic_cast<VideoCapable*>(camera.get());
  if (videos == nullptr) return Error("video catpuring not supported");
  return videos->RecordVideo(context, OptionsOf(request),
                             std::chrono::seconds(request.duration_seconds), request.output_dir,
                             request.output_file_name);
}

// Takes no request, so no profile or credentials can be given for this call, unlike a recording.
Result<Stream> CameraOperations::TakeVideoStream(std::string_view device_id) const {
  const CameraPointer camera = TRY(Find(device_id));
  auto* const videos = dynamic_cast<VideoCapable*>(camera.get());
  if (videos == nullptr) return kErrVideoStreamingNotSupported;
  return videos->StreamVideo();
}

Result<TestRoutineResult> CameraOperations::RunCameraTest(const Context& context,
                                                          std::string_view device_id) const {
  const CameraPointer camera = TRY(Find(device_id));
  // Passing is the starting point, so a camera that has no self-test passes. Otherwise `pass` is
  // false exactly when `failure` holds a value.
  TestRoutineResult result{.pass = true};
  if (auto* const testable = dynamic_cast<Testable*>(camera.get())) {
    result.failure = testable->RunTestRoutine(context);
    result.pass = !result.failure;
  }
  return result;
}

Status CameraOperations::TestCamera(const Context& context, std::string_view device_id) const {
  const TestRoutineResult result = TRY(RunCameraTest(context, device_id));
  if (result.pass) return {};
  // Safe to dereference only because RunCameraTest clears `pass` solely when it has a failure. A
  // step "connect" with the problem "timed out" and no suggestion reads "connect: timed out".
  const TestRoutineFailure& failure = *result.failure;
  if (failure.suggestion.empty()) return Errorf("{}: {}", failure.step, failure.problem);
  return Errorf("{}: {}: {}", failure.step, failure.problem, failure.suggestion);
}

Status CameraOperations::RefreshCamera(const Context& context, std::string_view device_id) const {
  const CameraPointer camera = TRY(Find(device_id));
  if (auto* const refreshable = dynamic_cast<RefreshCapable*>(camera.get())) {
    return refreshable->Refresh(context);
  }
  // Success here also covers a camera that cannot refresh, so it does not prove that anything was
  // fetched.
  return {};
}

Status CameraOperations::ResetCamera(std::string_view device_id) const {
  // The defaults depend on the kind of the live object, so a camera that is absent cannot be reset
  // even when its settings are stored.
  const CameraPointer camera = TRY(Find(device_id));
  std::function<void(CameraInfo&)> reset;
  if (const auto* folder = dynamic_cast<const FolderCamera*>(camera.get())) {
    reset = [&](CameraInfo& info) {
      CameraInfoSetDefaultForFolderCamera(info, *folder, input_folder_);
    };
  } else if (const auto* onvif = dynamic_cast<const OnvifCamera*>(camera.get())) {
    reset = [&](CameraInfo& info) { CameraInfoSetDefaultForOnvifCamera(info, *onvif); };
  } else if (const auto* uvc = dynamic_cast<const UvcCamera*>(camera.get())) {
    reset = [&](CameraInfo& info) { CameraInfoSetDefaultForUvcCamera(info, *uvc); };
  } else {
    TRY(settings_.Get(device_id));  // A camera without stored settings says so first.
    return Error("reset not supported");
  }
  // To the record as stored when it is written: what the defaults leave, such as the media
  // profile, stays as a change made beside the reset left it.
  return settings_.Change(device_id, reset);
}

}  // namespace velmor::video
