// The camera kind of USB video class cameras attached to the hub: still pictures and AVI video in
// Motion JPEG, with the camera's best profile. Every capture opens the camera and closes it again,
// so that between captures other programs may use it.

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "devices/video/cameras/camera_core.h"
#include "devices/video/cameras/uvc/uvc_core.h"
#include "devices/video/entries/entry.h"

namespace velmor::video {

class UvcCamera final : public CameraCore,
                        public SnapshotCapable,
                        public VideoCapable,
                        public Testable {
 public:
  explicit UvcCamera(std::unique_ptr<UvcCore> core, Clock& clock = Clock::System());
  ~UvcCamera() override;

  // The shared update of stored settings, whose property list then replaces the camera's.
  void SetCameraInfo(const std::optional<CameraInfo>& info) override;

  Result<Snapshot> TakeSnapshot(const Context& context, const CaptureOptions& options) override;
  // Always an AVI file, whatever extension `file_name` has.
  Result<Video> RecordVideo(const Context& context, const CaptureOptions& options,
                            Duration duration, const std::string& folder,
                            const std::string& file_name) override;
  // Always "RTSP uri not supported".
  Result<Stream> StreamVideo() override;
  // Passes at once while a capture has the camera open; else opens and closes it.
  std::optional<TestRoutineFailure> RunTestRoutine(const Context& context) override;

  // The product's name, or "USB Camera" and the vendor and product ids.
  std::string DefaultDisplayName() const;
  UvcCore& Core() { return *core_; }

 protected:
  std::optional<CaptureTask> CaptureTaskFor(CaptureType type) override;

 private:
  UvcStream ChooseDefaultProvider();

  std::unique_ptr<UvcCore> core_;
};

// The camera of a UVC entry, as the USB camera watcher finds them. Fails for an entry of another
// kind with "wrong entry type <type> for UVC camera", without the watcher's context with
// "nil uvc context", and with "no device" when the camera is gone.
Result<CameraPointer> NewUvcCameraFromEntry(const DeviceEntry& entry);

// Resets stored settings to the kind's defaults.
void CameraInfoSetDefaultForUvcCamera(CameraInfo& info, const UvcCamera& camera);

}  // namespace velmor::video
