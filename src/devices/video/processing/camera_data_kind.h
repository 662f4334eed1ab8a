// The data kind of every camera: its readings carry the path of the picture that was saved.

#pragma once

#include <string_view>

#include "devices/common/data_kind.h"
#include "devices/video/store/camera_database.h"

namespace velmor::video {

// Its id is kCameraDataKindId.

const devices::DataKind& CameraDataKind();

}  // namespace velmor::video
