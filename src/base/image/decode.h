// Decoding BMP, JPEG and PNG files, whose format is told by their content.

#pragma once

#include <string_view>
#include <utility>

#include "base/image/image.h"
#include "base/result.h"

namespace velmor::image {

inline constexpr ErrorKind kErrUnknownFormat{"image: unknown format"};
// A JPEG scan that uses a Huffman table which the file never defines.
inline constexpr ErrorKind kErrNoHuffmanTable{"image: missing Huffman table"};
// The pictures that the process holds, copies included, leave no room for another decoded one.
inline constexpr ErrorKind kErrTooManyPixels{"image: too many pictures at once"};

// The most pixels that one decoded picture may have.
inline constexpr size_t kMaxPixels = size_t{64} << 20;
// The most pixels that the pictures of a process may hold together when another is decoded: two
// pictures of the largest size, or sixteen of a camera's 4K frames. Four bytes each.
inline constexpr size_t kMaxPixelsAtOnce = size_t{128} << 20;
// The most scans that a progressive JPEG may have. Each scan goes over the whole picture again, so
// that a file of one short scan repeated thousands of times costs minutes of processor time; the
// encoders' own progressions have about ten.
inline constexpr int kMaxJpegScans = 256;

// Reads the header only, so that a caller can refuse a picture before it takes up memory.
Result<Size> ReadSize(std::string_view content);

// The memory of a picture that another library decodes, counted with the pictures of the process
// while it lives, as Decode() counts its own decodes.
class DecodeReservation {
 public:
  // Fails for a BMP, JPEG or PNG file that Decode() would refuse for its size: one that declares
  // more than kMaxPixels, and with kErrTooManyPixels one whose decode, `bytes_per_pixel` bytes of
  // each pixel, would pass with the pictures held and the decodes under way the room of
  // kMaxPixelsAtOnce pictures of four bytes a pixel. A GIF file counts each of its frames as a
  // picture of the larger of its screen and the frame, and fails as those would; its header cut
  // short fails. Content of another format reserves nothing, and is the library's to take or
  // refuse.
  static Result<DecodeReservation> Take(std::string_view content, size_t bytes_per_pixel);

  DecodeReservation(DecodeReservation&& other) noexcept
      : pixels_(std::exchange(other.pixels_, 0)) {}
  DecodeReservation& operator=(DecodeReservation&&) = delete;
  ~DecodeReservation();

 private:
  explicit DecodeReservation(size_t pixels) : pixels_(pixels) {}

  size_t pixels_;
};

// Fails for a file that is cut short, for one that declares more than kMaxPixels, for a JPEG of
// more than kMaxJpegScans scans; and at once with kErrTooManyPixels when its pixels, with those
// that the process holds in pictures and those being decoded, would be more than kMaxPixelsAtOnce.
// Any thread may call it.
Result<Image> Decode(std::string_view content);

}  // namespace velmor::image
