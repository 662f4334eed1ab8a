/*
 * Builds the camera data kind once, on the first call, and gives every caller a reference to that
 * one constant object.
 */
#include "devices/video/processing/camera_data_kind.h"

namespace velmor::video {

const devices::DataKind& CameraDataKind() {
  static const devices::DataKind kind = {
      .id = std::string(kCameraDataKindId),
      .name = "Camera",
      .display_name = std::vector<devices::TranslatedName>{{"Default", "Camera"}, {"jp", "カメラ"}},
      .device_type = "Camera",
      .category = "Camera",
      .data_point = devices::DataPoint("Camera", "string"),
  };
  return kind;
}

}  // namespace velmor::video
