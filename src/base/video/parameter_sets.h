// The picture size that an H.264 or H.265 sequence parameter set announces (ITU-T H.264 7.3.2.1,
// H.265 7.3.2.2), and the NAL unit helpers that reading one needs.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::video {

struct PictureSize {
  int width = 0;
  int height = 0;

  bool operator==(const PictureSize&) const = default;
};

// Each takes the whole NAL unit, header included, and fails on one that is cut short or whose
// values lie outside what the standard allows.
Result<PictureSize> H264PictureSize(std::string_view sps);
Result<PictureSize> H265PictureSize(std::string_view sps);

// The payload of a NAL unit without its emulation prevention bytes (00 00 03).
std::string RemoveEmulationPrevention(std::string_view unit);

}  // namespace velmor::video
