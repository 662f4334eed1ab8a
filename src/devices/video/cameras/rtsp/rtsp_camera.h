// The camera of a bare RTSP URL that a user enters by hand. Everything goes through the Motion
// JPEG stream of that URL: pictures at an interval, hourly AVI files, single snapshots and
// recordings, and a self-test. Each of them opens an RTSP session of its own.

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "devices/video/cameras/camera_core.h"
#include "devices/video/entries/entry.h"
#include "devices/video/recording/rtsp_stream.h"

namespace velmor::video {

class RtspCamera final : public CameraCore,
                         public SnapshotCapable,
                         public VideoCapable,
                         public Testable {
 public:
  // Capture off; nothing is dialled.
  explicit RtspCamera(std::string url, Clock& clock = Clock::System());
  ~RtspCamera() override;

  // The shared update of stored settings; the URL then becomes that of the property "URL".
  void SetCameraInfo(const std::optional<CameraInfo>& info) override;

  Result<Snapshot> TakeSnapshot(const Context& context, const CaptureOptions& options) override;
  // Always an AVI file, whatever extension `file_name` has.
  Result<Video> RecordVideo(const Context& context, const CaptureOptions& options,
                            Duration duration, const std::string& folder,
                            const std::string& file_name) override;
  // The URL as configured, credentials and all.
  Result<Stream> StreamVideo() override;
  std::optional<TestRoutineFailure> RunTestRoutine(const Context& context) override;

  // The stream on the URL, with the options' credentials in place of its own, and whether a
  // snapshot from it worked. The trial snapshot ends with `context`.
  Result<std::pair<MjpegStream, bool>> DefaultStrategy(const Context& context,
                                                       const CaptureOptions& options) const;

  std::string Url() const;

 protected:
  std::optional<CaptureTask> CaptureTaskFor(CaptureType type) override;

 private:
  // The stream to use, with a log line of how the probe went. Never fails: with a URL that does
  // not parse, every use of the stream fails as the URL does.
  MjpegStream ChooseDefaultProvider(const Context& context, const CaptureOptions& options) const;

  void LogCaptureError(const Error& error) const;

  mutable std::mutex url_mutex_;
  std::string url_;
};

std::shared_ptr<RtspCamera> NewRtsp(std::string url);

// The camera of a manual RTSP entry, named after the URL's host. Fails for an entry of another
// kind with "wrong entry type <type> for Image RTSP".
Result<CameraPointer> NewRtspCameraFromEntry(const DeviceEntry& entry);

// "RTSP(host:port)", or "RTSP" for a URL that does not parse or has no host.
std::string RtspSourceDefaultName(std::string_view url);

}  // namespace velmor::video
