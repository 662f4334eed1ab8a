// The camera kind for network cameras that speak ONVIF. It keeps the camera's media profiles and
// chooses, for every capture, how pictures and videos are had: which profile, which URI (an HTTP
// snapshot URI or an RTSP stream) and which strategy, trying them in turn when asked to choose
// automatically.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/video/cameras/camera_core.h"
#include "devices/video/cameras/onvif/onvif_core.h"
#include "devices/video/cameras/providers.h"
#include "devices/video/entries/entry.h"

namespace velmor::video {

class OnvifCamera final : public CameraCore,
                          public SnapshotCapable,
                          public VideoCapable,
                          public ProfileCapable,
                          public RefreshCapable,
                          public Testable {
 public:
  OnvifCamera(std::shared_ptr<OnvifCore> core, Clock& clock = Clock::System());
  ~OnvifCamera() override;

  const std::shared_ptr<OnvifCore>& Core() const { return core_; }

  // Takes the settings and the credentials of the record (or clears the credentials without
  // one), then fetches the profiles again in the background.
  void SetCameraInfo(const std::optional<CameraInfo>& info) override;

  Result<Snapshot> TakeSnapshot(const Context& context, const CaptureOptions& options) override;
  Result<Video> RecordVideo(const Context& context, const CaptureOptions& options,
                            Duration duration, const std::string& folder,
                            const std::string& file_name) override;
  // The URI of the first H.264 profile, as the camera gave it.
  Result<Stream> StreamVideo() override;

  std::string GetCurrentCameraProfile() const override;
  CaptureOptions GetCaptureOptions() const { return {GetCurrentCameraProfile(), std::nullopt}; }
  std::vector<CameraProfile> ListCameraProfiles() const override;

  Status Refresh(const Context& context) override;
  std::optional<TestRoutineFailure> RunTestRoutine(const Context& context) override;

  // The decoded device name, else "Camera" and the address.
  std::string DefaultDisplayName() const;

  Result<SnapshotProvider> ChooseSnapshotProvider(const Context& context,
                                                  const std::string& profile_id,
                                                  const std::optional<Credentials>& credentials);
  Result<VideoProvider> ChooseVideoProvider(const Context& context, const std::string& profile_id,
                                            const std::optional<Credentials>& credentials);

 protected:
  std::optional<CaptureTask> CaptureTaskFor(CaptureType type) override;

 private:
  void RefreshCameraStates(const std::optional<CameraInfo>& info);
  // Fetches the profiles with the settings as they are now, once the fetch under way, if any, is
  // done: a fetch waits for the camera, and many changes of its settings need only the last.
  void FetchProfilesAfterChange();
  std::string ProfileOf(const CaptureOptions& options) const;

  std::shared_ptr<OnvifCore> core_;
  mutable std::mutex info_mutex_;
  std::optional<CameraInfo> info_;
  std::mutex fetch_mutex_;
  bool fetching_ = false;     // Whether a profile fetch is under way.
  bool fetch_again_ = false;  // Whether settings changed since it began.
  TaskGroup fetches_;         // The profile fetch after new settings; ended before the rest.
};

Result<std::shared_ptr<OnvifCamera>> NewOnvifCamera(const onvif::Device& device);

// Fails with "wrong entry type X for ONVIF camera" for an entry of another kind.
Result<CameraPointer> NewOnvifCameraFromEntry(const DeviceEntry& entry);

// Resets stored settings to the kind's defaults.
void CameraInfoSetDefaultForOnvifCamera(CameraInfo& info, const OnvifCamera& camera);

}  // namespace velmor::video
