#include <algorithm>
#include <cstdint>

#include "base/bytes.h"
#include "base/image/decoders.h"

namespace velmor::image {
namespace {

constexpr size_t kHeaderSize = 13;  // The signature, then the screen's width, height and flags.
constexpr size_t kFrameHeadSize = 10;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kFrame = 0x2C;
constexpr uint8_t kHasColorTable = 0x80;

// A width and a height of 16 bits each, least significant byte first, at `at`.
Size SizeAt(std::string_view content, size_t at) {
  ByteReader reader(content.substr(at, 4), ByteOrder::kLittle);
  const int width = reader.Uint16();
  return {width, reader.Uint16()};
}

size_t ColorTableSize(uint8_t flags) {
  return (flags & kHasColorTable) == 0 ? 0 : size_t{3} << ((flags & 7) + 1);
}

// The position after the data blocks that start at `at`, or the end of the content.
size_t SkipBlocks(std::string_view content, size_t at) {
  while (at < content.size()) {
    const auto length = static_cast<uint8_t>(content[at]);
    at += 1 + length;
    if (length == 0) break;
  }
  return std::min(at, content.size());
}

}  // namespace

Result<GifLayout> ReadGifLayout(std::string_view content) {
  if (content.size() < kHeaderSize) return Error("gif: unexpected EOF");
  GifLayout layout{.screen = SizeAt(content, 6)};
  size_t at = kHeaderSize + ColorTableSize(static_cast<uint8_t>(content[10]));
  // Only the blocks' lengths are read: what a frame holds is the decoder's to judge.
  while (at < content.size()) {
    const auto kind = static_cast<uint8_t>(content[at]);
    if (kind == kExtension) {
      at = SkipBlocks(content, at + 2);
    } else if (kind == kFrame && at + kFrameHeadSize <= content.size()) {
      const Size frame = SizeAt(content, at + 5);
      if (frame.Area() > layout.largest_frame.Area()) layout.largest_frame = frame;
      ++layout.frames;
      at += kFrameHeadSize + ColorTableSize(static_cast<uint8_t>(content[at + 9]));
      at = SkipBlocks(content, at + 1);  // After the code size.
    } else {
      break;  // The trailer, or what no decoder reads further.
    }
  }
  return layout;
}

}  // namespace velmor::image
