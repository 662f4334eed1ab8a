// Encoding pictures as JPEG and PNG files.

#pragma once

#include <string>

#include "base/image/image.h"
#include "base/result.h"

namespace velmor::image {

inline constexpr int kDefaultJpegQuality = 75;

// Baseline JPEG of the colours, at `quality` from 1 to 100. Alpha is dropped.
Result<std::string> EncodeJpeg(const Image& picture, int quality = kDefaultJpegQuality);

// PNG with alpha, at the library's default compression.
Result<std::string> EncodePng(const Image& picture);

}  // namespace velmor::image
