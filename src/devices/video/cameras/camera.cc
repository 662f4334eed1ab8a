/*
 * Gathers a camera's three records into one view, each through its own call.
 */
#include "devices/video/cameras/camera.h"

namespace velmor::video {

CameraView CameraView::Of(const Camera& camera) {
  return {camera.Info(), camera.Settings(), camera.DeviceProperties()};
}

}  // namespace velmor::video
