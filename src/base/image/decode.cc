#include "base/image/decode.h"

#include "base/image/decoders.h"
#include "base/image/format.h"

namespace velmor::image {
namespace {

constexpr size_t kMaxPixels = size_t{64} << 20;

}  // namespace

Result<Size> ReadSize(std::string_view content) {
  const std::optional<Format> format = DetectFormat(content);
  if (format == Format::kBmp) return ReadBmpSize(content);
  if (format == Format::kJpeg) return ReadJpegSize(content);
  if (format == Format::kPng) return ReadPngSize(content);
  return Error(kErrUnknownFormat);
}

Result<Image> Decode(std::string_view content) {
  const Size size = TRY(ReadSize(content));
  if (size.Area() > kMaxPixels) return Errorf("image: {}x{} is too large", size.width, size.height);
  switch (*DetectFormat(content)) {
    case Format::kBmp:
      return DecodeBmp(content);
    case Format::kPng:
      return DecodePng(content);
    default:
      return DecodeJpeg(content);
  }
}

}  // namespace velmor::image
