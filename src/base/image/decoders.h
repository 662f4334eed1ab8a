// The decoders behind decode.h. Each is given content of its own format.

#pragma once

#include <string_view>

#include "base/image/image.h"
#include "base/result.h"

namespace velmor::image {

// Uncompressed files, with a palette or with 16, 24 or 32 bits for each pixel.
Result<Size> ReadBmpSize(std::string_view content);
Result<Image> DecodeBmp(std::string_view content);

Result<Size> ReadPngSize(std::string_view content);
Result<Image> DecodePng(std::string_view content);

Result<Size> ReadJpegSize(std::string_view content);
Result<Image> DecodeJpeg(std::string_view content);

// GIF files are decoded only by other libraries, which make a picture of the whole screen and
// first hold every frame at a byte a pixel.
struct GifLayout {
  Size screen;
  Size largest_frame;
  size_t frames = 0;
};
Result<GifLayout> ReadGifLayout(std::string_view content);

}  // namespace velmor::image
