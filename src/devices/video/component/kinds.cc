#include "devices/video/cameras/folder/folder_camera.h"
#include "devices/video/cameras/onvif/onvif_camera.h"
#include "devices/video/cameras/rtsp/rtsp_camera.h"
#include "devices/video/cameras/uvc/uvc_camera.h"
#include "devices/video/component/component.h"

namespace velmor::video {

std::span<const CameraKind> CameraKinds() {
  static constexpr CameraKind kKinds[] = {
      {kEntryFolder, NewFolderCameraFromEntry},
      {kEntryOnvif, NewOnvifCameraFromEntry},
      {kEntryRtsp, NewRtspCameraFromEntry},
      {kEntryUvc, NewUvcCameraFromEntry},
  };
  return kKinds;
}

Result<CameraPointer> NewCamera(const DeviceEntry& entry) {
  for (const CameraKind& kind : CameraKinds()) {
    if (kind.entry_type == entry.Type()) return kind.make(entry);
  }
  return Errorf("entry {} not supported", entry.Type());
}

}  // namespace velmor::video
