#include "base/image/decode.h"

#include <mutex>

#include "base/image/decoders.h"
#include "base/image/format.h"

namespace velmor::image {
namespace {

// The pixels of the decodes under way, whose pictures are not yet counted as held.
class Reservation {
 public:
  static Result<Reservation> Take(Size size) {
    {
      const std::lock_guard lock(mutex);
      if (PixelCount::Held() + reserved + size.Area() > kMaxPixelsAtOnce) {
        return Errorf(kErrTooManyPixels,
                      "image: {}x{} would pass the {} pixels that pictures may hold at once",
                      size.width, size.height, kMaxPixelsAtOnce);
      }
      reserved += size.Area();
    }
    return Reservation(size.Area());
  }

  Reservation(Reservation&& other) noexcept : pixels_(std::exchange(other.pixels_, 0)) {}
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation() {
    if (pixels_ == 0) return;
    const std::lock_guard lock(mutex);
    reserved -= pixels_;
  }

 private:
  explicit Reservation(size_t pixels) : pixels_(pixels) {}

  static inline std::mutex mutex;
  static inline size_t reserved = 0;
  size_t pixels_;
};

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
  const Reservation reservation = TRY(Reservation::Take(size));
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
