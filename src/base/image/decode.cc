/*
 * Picks the decoder by the content's first bytes and keeps the memory of pictures within bounds.
 * Decode reads the size from the header, refuses one that is too large, reserves its pixels and
 * only then runs the decoder. DecodeReservation does the same sums for a picture decoded
 * elsewhere. Both draw on one counter behind one mutex, so each sees what the other has taken.
 */
#include "base/image/decode.h"

#include <algorithm>
#include <mutex>

#include "base/image/decoders.h"
#include "base/image/format.h"

namespace velmor::image {
namespace {

// The pixels of the decodes under way, whose pictures are not yet counted as held.
class Reservation {
 public:
  // `pixels` are those of `size` unless the decode takes more memory than its picture.
  static Result<Reservation> Take(Size size, size_t pixels) {
    {
      // Held across both the comparison and the addition, or two threads could each find the same
      // room free and both take it.
      const std::lock_guard lock(mutex);
      if (PixelCount::Held() + reserved + pixels > kMaxPixelsAtOnce) {
        return Errorf(kErrTooManyPixels,
                      "image: {}x{} would pass the {} pixels that pictures may hold at once",
                      size.width, size.height, kMaxPixelsAtOnce);
      }
      reserved += pixels;
    }
    return Reservation(pixels);
  }
  static Result<Reservation> Take(Size size) { return Take(size, size.Area()); }

  // Leaves zero behind, so that the destructor gives nothing back. Whoever takes the number must
  // pass it to Return() later, once.
  size_t Release() { return std::exchange(pixels_, 0); }
  static void Return(size_t pixels) {
    const std::lock_guard lock(mutex);
    reserved -= pixels;
  }

  Reservation(Reservation&& other) noexcept : pixels_(std::exchange(other.pixels_, 0)) {}
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation() {
    if (pixels_ != 0) Return(pixels_);
  }

 private:
  explicit Reservation(size_t pixels) : pixels_(pixels) {}

  static inline std::mutex mutex;
  static inline size_t reserved = 0;
  size_t pixels_;
};

Status CheckSize(Size size) {
  if (size.Area() > kMaxPixels) return Errorf("image: {}x{} is too large", size.width, size.height);
  return {};
}

}  // namespace

Result<Size> ReadSize(std::string_view content) {
  const std::optional<Format> format = DetectFormat(content);
  if (format == Format::kBmp) return ReadBmpSize(content);
  if (format == Format::kJpeg) return ReadJpegSize(content);
  if (format == Format::kPng) return ReadPngSize(content);
  return Error(kErrUnknownFormat);
}

Result<DecodeReservation> DecodeReservation::Take(std::string_view content,
                                                  size_t bytes_per_pixel) {
  const std::optional<Format> format = DetectFormat(content);
  Size size;
  size_t pictures = 1;
  if (format == Format::kGif) {
    // Each frame counts as a picture of the larger of the screen and itself, which a few bytes
    // of header declare.
    const GifLayout layout = TRY(ReadGifLayout(content));
    size =
        layout.largest_frame.Area() > layout.screen.Area() ? layout.largest_frame : layout.screen;
    // A file without frames still counts as one picture of its screen.
    pictures = std::max<size_t>(layout.frames, 1);
  } else if (format == Format::kBmp || format == Format::kJpeg || format == Format::kPng) {
    size = TRY(ReadSize(content));
  } else {
    return DecodeReservation(0);
  }
  TRY(CheckSize(size));
  // Dividing keeps the product below from overflowing. For frames of 2000x2000 the quotient is 33,
  // so 40 of them are refused.
  if (pictures > kMaxPixelsAtOnce / std::max<size_t>(size.Area(), 1)) {
    return Errorf(kErrTooManyPixels,
                  "image: {} frames of {}x{} would pass the {} pixels that "
                  "pictures may hold at once",
                  pictures, size.width, size.height, kMaxPixelsAtOnce);
  }
  constexpr size_t kBytesPerPixel = sizeof(Color);
  // Converts bytes into pixels of the common count, rounded up: 100 pixels of 16 bytes take 400,
  // and 3 pixels of one byte take 1.
  const size_t pixels =
      (size.Area() * pictures * bytes_per_pixel + kBytesPerPixel - 1) / kBytesPerPixel;
  return DecodeReservation(TRY(Reservation::Take(size, pixels)).Release());
}

DecodeReservation::~DecodeReservation() {
  if (pixels_ != 0) Reservation::Return(pixels_);
}

Result<Image> Decode(std::string_view content) {
  const Size size = TRY(ReadSize(content));
  TRY(CheckSize(size));
  // Destroyed only after the returned picture has been made, so there is no gap in which its
  // pixels go uncounted.
  const Reservation reservation = TRY(Reservation::Take(size));
  // ReadSize has succeeded, so the format is known and is BMP, PNG or JPEG; the default case is
  // therefore JPEG alone.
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
