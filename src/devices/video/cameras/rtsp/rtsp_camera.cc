#include "devices/video/cameras/rtsp/rtsp_camera.h"

#include <fmt/format.h>

#include "base/path.h"
#include "devices/video/cameras/errors.h"
#include "net/url.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

constexpr std::string_view kUrlProperty = "URL";
constexpr Duration kPauseAfterFailedRecording = 30s;
constexpr Duration kTestRecording = 1s;
constexpr std::string_view kSuggestionSnapshot =
    "Please verify the url and rtsp stream encoding to ensure streaming functionality";
constexpr std::string_view kSuggestionVideo =
    "Please verify the url and rtsp stream encoding to ensure streaming functionality via rtsp.";

CameraProperties DefaultProperties(std::string_view url) {
  return {CameraProperty::Make(std::string(kUrlProperty), "RTSP URL", std::string(url),
                               PropertyType::kString, DisplayType::kText)};
}

}  // namespace

RtspCamera::RtspCamera(std::string url, Clock& clock)
    : CameraCore({.model_name = "RTSPSource",
                  .name = "RTSP Source",
                  .device_id = "RTSP-ID",
                  .category = CameraCategory::kRtsp},
                 {.capture_type = CaptureType::kPicture,
                  .store_image = true,
                  .interval = 1,
                  .draw_bounding_boxes = true},
                 DefaultProperties(url), clock),
      url_(std::move(url)) {}

RtspCamera::~RtspCamera() { Destroy(); }

std::string RtspCamera::Url() const {
  const std::lock_guard lock(url_mutex_);
  return url_;
}

void RtspCamera::SetCameraInfo(const std::optional<CameraInfo>& info) {
  if (!info) return;
  Update(info);
  if (std::optional<std::string> url = GetPropertyValue(kUrlProperty)) {
    const std::lock_guard lock(url_mutex_);
    url_ = std::move(*url);
  }
}

void RtspCamera::LogCaptureError(const Error& error) const {
  log::Warn("{} - Take snapshot: {}", DeviceId(), WithoutPasswords(error));
}

Result<std::pair<MjpegStream, bool>> RtspCamera::DefaultStrategy(
    const Context& context, const CaptureOptions& options) const {
  net::Url url = TRY(net::Url::Parse(Url()));
  if (options.use_userinfo) {
    url.user = net::UserInfo{options.use_userinfo->user, options.use_userinfo->password};
  }
  MjpegStream stream(url.ToString());
  // The probe costs one whole session; its picture is dropped.
  const bool works = stream.TakeSnapshot(context).has_value();
  return std::pair(std::move(stream), works);
}

MjpegStream RtspCamera::ChooseDefaultProvider(const Context& context,
                                              const CaptureOptions& options) const {
  Result<std::pair<MjpegStream, bool>> strategy = DefaultStrategy(context, options);
  if (!strategy) {
    log::Warn("{} - Tried using default strategy: {}", DeviceId(),
              WithoutPasswords(strategy.error()));
    return MjpegStream(Url());
  }
  if (!strategy->second) {
    // A trial cut short by a stop tells nothing of the camera.
    if (context.Done()) return std::move(strategy->first);
    log::Warn("{} - Tried using default strategy: {}", DeviceId(), "the probe got no picture");
  } else {
    log::Info("{} - Use default strategy", DeviceId());
  }
  return std::move(strategy->first);
}

Result<Snapshot> RtspCamera::TakeSnapshot(const Context& context, const CaptureOptions& options) {
  Result<Snapshot> snapshot = ChooseDefaultProvider(context, options).TakeSnapshot(context);
  if (!snapshot) return WithoutPasswords(snapshot.error());
  return snapshot;
}

Result<Video> RtspCamera::RecordVideo(const Context& context, const CaptureOptions& options,
                                      Duration duration, const std::string& folder,
                                      const std::string& file_name) {
  MjpegStream stream = ChooseDefaultProvider(context, options);
  FileBuilder file = file_name.empty() ? FileBuilder().InDir(folder).AutomatedFor(DeviceId())
                                       : FileBuilder::FileAt(JoinPath(folder, file_name));
  Result<Video> video = stream.RecordVideo(context, duration, file);
  if (!video) return WithoutPasswords(video.error());
  return video;
}

Result<Stream> RtspCamera::StreamVideo() { return Stream{.rtsp = Url()}; }

std::optional<TestRoutineFailure> RtspCamera::RunTestRoutine(const Context& context) {
  MjpegStream stream = ChooseDefaultProvider(context, {});
  switch (Settings().capture_type) {
    case CaptureType::kPicture:
      if (Result<Snapshot> snapshot = stream.TakeSnapshot(context); !snapshot) {
        return TestRoutineFailure{"Take snapshot", WithoutPasswords(snapshot.error()).Text(),
                                  std::string(kSuggestionSnapshot)};
      }
      return std::nullopt;
    case CaptureType::kVideo: {
      const Result<Video> video = RecordTrial("test.video", [&](FileBuilder& file) {
        return stream.RecordVideo(context, kTestRecording, file);
      });
      if (!video) {
        return TestRoutineFailure{"Capture video", WithoutPasswords(video.error()).Text(),
                                  std::string(kSuggestionVideo)};
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<CaptureTask> RtspCamera::CaptureTaskFor(CaptureType type) {
  switch (type) {
    case CaptureType::kPicture:
      return [this](const Context& context) {
        MjpegStream stream = ChooseDefaultProvider(context, {});
        RunPictureLoop(
            context,
            [&stream](const Context& fetching) -> Result<std::string> {
              return std::move(TRY(stream.TakeSnapshot(fetching)).bytes);
            },
            [this](const Error& error) { LogCaptureError(error); });
      };
    case CaptureType::kVideo:
      return [this](const Context& context) {
        MjpegStream stream = ChooseDefaultProvider(context, {});
        RunVideoLoop(
            context,
            [&stream](const Context& recording, Duration duration, FileBuilder& file) -> Status {
              const Result<Video> video = stream.RecordVideo(recording, duration, file);
              if (!video) return WithoutPasswords(video.error());
              return {};
            },
            kPauseAfterFailedRecording);
      };
    default:
      return std::nullopt;
  }
}

std::shared_ptr<RtspCamera> NewRtsp(std::string url) {
  return std::make_shared<RtspCamera>(std::move(url));
}

Result<CameraPointer> NewRtspCameraFromEntry(const DeviceEntry& entry) {
  const auto* rtsp_entry = dynamic_cast<const RtspEntry*>(&entry);
  if (rtsp_entry == nullptr) return Errorf("wrong entry type {} for Image RTSP", entry.Type());
  std::shared_ptr<RtspCamera> camera = NewRtsp(rtsp_entry->url);
  camera->SetDeviceId(rtsp_entry->ForDevice());
  camera->SetName(RtspSourceDefaultName(rtsp_entry->url));
  return camera;
}

std::string RtspSourceDefaultName(std::string_view url) {
  const Result<net::Url> parsed = net::Url::Parse(url);
  if (!parsed || parsed->host.empty()) return "RTSP";
  return fmt::format("RTSP({})", parsed->host);
}

}  // namespace velmor::video
