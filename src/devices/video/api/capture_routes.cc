#include <optional>
#include <string>

#include "devices/video/api/camera_records.h"
#include "devices/video/api/camera_routes.h"
#include "devices/video/api/replies.h"

namespace velmor::video {
namespace {

using devices::BodyMode;
using devices::DecodeBody;
using devices::DoneReply;
using devices::Reply;

struct PictureCaptureInput {
  std::string profile_id;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool return_metadata = false;

  static constexpr auto kFields =
      Fields(Field("ProfileId", &PictureCaptureInput::profile_id),
             Field("Username", &PictureCaptureInput::username),
             Field("Password", &PictureCaptureInput::password),
             Field("ReturnMetadata", &PictureCaptureInput::return_metadata));
};

struct VideoCaptureInput {
  int64_t duration = 0;  // Seconds.
  std::string profile_id;
  std::string folder_path;
  std::string file_name;
  std::optional<std::string> username;
  std::optional<std::string> password;

  static constexpr auto kFields = Fields(Field("Duration", &VideoCaptureInput::duration),
                                         Field("ProfileId", &VideoCaptureInput::profile_id),
                                         Field("FolderPath", &VideoCaptureInput::folder_path),
                                         Field("Filename", &VideoCaptureInput::file_name),
                                         Field("Username", &VideoCaptureInput::username),
                                         Field("Password", &VideoCaptureInput::password));
};

struct SnapshotMetadata {
  std::string device_id;
  Time create_date;

  static constexpr auto kFields = Fields(Field("DeviceId", &SnapshotMetadata::device_id),
                                         Field("CreateDate", &SnapshotMetadata::create_date));
};

struct VideoStreamReply {
  std::string rtsp;
  static constexpr auto kFields = Fields(Field("RtspUri", &VideoStreamReply::rtsp));
};

struct VideoCaptureReply {
  std::string file_path;
  static constexpr auto kFields = Fields(Field("FilePath", &VideoCaptureReply::file_path));
};

Result<Snapshot> Picture(const CameraRouteTargets& targets, http::Request& request,
                         PictureRequest picture) {
  picture.device_id = DeviceId(request);
  Snapshot snapshot = TRY(targets.operations.TakePicture(request.GetContext(), picture));
  if (snapshot.bytes.empty()) return Error("no snapshot returned");
  return snapshot;
}

Result<http::Response> WithMetadata(const http::Request& request, Snapshot snapshot) {
  // A picture that does not know when it was taken was taken now.
  const Time taken = snapshot.create_date.IsZero() ? Time::Now() : snapshot.create_date;
  return PictureWithMetadataResponse(SnapshotMetadata{DeviceId(request), taken},
                                     std::move(snapshot.bytes));
}

}  // namespace

void AddCaptureRoutes(http::Router router, const CameraRouteTargets& targets) {
  const std::string camera = "/cameras/{deviceId}";
  router.Get(camera + "/snapshot", [targets](http::Request& request) -> Result<http::Response> {
    return WithMetadata(request, TRY(Picture(targets, request, {})));
  });
  router.Get(
      camera + "/snapshotImage", [targets](http::Request& request) -> Result<http::Response> {
        return PictureResponse(request, "snapshot", TRY(Picture(targets, request, {})).bytes);
      });
  router.Post(camera + "/picture/capture",
              [targets](http::Request& request) -> Result<http::Response> {
                const PictureCaptureInput input =
                    TRY(DecodeBody<PictureCaptureInput>(request, BodyMode::kFirstValue));
                Snapshot snapshot = TRY(Picture(targets, request,
                                                {.profile_id = input.profile_id,
                                                 .username = input.username,
                                                 .password = input.password}));
                if (input.return_metadata) return WithMetadata(request, std::move(snapshot));
                return PictureResponse(request, "snapshot", std::move(snapshot.bytes));
              });

  // Older clients read these replies and failures in the shared wrapper's form.
  http::Router wrapped = router.Group("", WrappedErrorReplies());
  wrapped.Get(camera + "/video", [targets](http::Request& request) -> Result<http::Response> {
    const Stream stream = TRY(targets.operations.TakeVideoStream(DeviceId(request)));
    return JsonResponse(VideoStreamReply{stream.rtsp});
  });
  wrapped.Post(
      camera + "/video/capture", [targets](http::Request& request) -> Result<http::Response> {
        const VideoCaptureInput input = TRY(ReadJson<VideoCaptureInput>(request));
        const Video video = TRY(
            targets.operations.TakeVideo(request.GetContext(), {.device_id = DeviceId(request),
                                                                .duration_seconds = input.duration,
                                                                .output_dir = input.folder_path,
                                                                .output_file_name = input.file_name,
                                                                .profile_id = input.profile_id,
                                                                .username = input.username,
                                                                .password = input.password}));
        return JsonResponse(VideoCaptureReply{video.filename});
      });
  wrapped.Post(camera + "/refresh", [targets](http::Request& request) -> Result<http::Response> {
    TRY(targets.operations.RefreshCamera(request.GetContext(), DeviceId(request)));
    return JsonResponse(TRY(DescribeCamera(targets.cameras, targets.entries, DeviceId(request))));
  });

  router.Post(camera + "/test", [targets](http::Request& request) -> Result<http::Response> {
    TRY(targets.operations.TestCamera(request.GetContext(), DeviceId(request)));
    return DoneReply();
  });
  router.Post(camera + "/runTest", [targets](http::Request& request) -> Result<http::Response> {
    return Reply(TRY(targets.operations.RunCameraTest(request.GetContext(), DeviceId(request))));
  });
  router.Post(camera + "/reset", [targets](http::Request& request) -> Result<http::Response> {
    TRY(targets.operations.ResetCamera(DeviceId(request)));
    return Reply(TRY(DescribeCamera(targets.cameras, targets.entries, DeviceId(request))));
  });
}

}  // namespace velmor::video
