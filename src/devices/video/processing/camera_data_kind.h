// The data kind of every camera: its readings carry the path of the picture that was saved.

#pragma once

#include <string_view>

#include "devices/common/data_kind.h"

namespace velmor::video {

inline constexpr std::string_view kCameraDataKindId = "0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3";

const devices::DataKind& CameraDataKind();

}  // namespace velmor::video
