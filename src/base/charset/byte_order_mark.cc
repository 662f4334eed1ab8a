/*
 * Matches the front of the bytes against a table of wide marks; the length of the one that fits is
 * the size of a code unit, and its entry gives the byte order. Units are gathered into code points
 * and written as UTF-8 at the end. Bytes without a wide mark are taken for UTF-8.
 */
#include "base/charset/byte_order_mark.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"

namespace velmor::charset {
namespace {

// A mark is one code unit, and so also tells their size.
struct WideEncoding {
  std::string_view mark;
  bool big_endian;
};

// UTF-32 comes first, since its little-endian mark begins with that of UTF-16.
constexpr WideEncoding kWideEncodings[] = {{{"\xFF\xFE\0\0", 4}, false},
                                           {{"\0\0\xFE\xFF", 4}, true},
                                           {"\xFF\xFE", false},
                                           {"\xFE\xFF", true}};

constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kSurrogateBits = 0x3FF;

std::string DecodeWide(std::string_view bytes, const WideEncoding& encoding) {
  const size_t size = encoding.mark.size();
  std::u32string codes;
  for (; bytes.size() >= size; bytes.remove_prefix(size)) {
    char32_t unit = 0;
    // Takes the most significant byte first in either order: 3D D8 in little-endian gives 0xD83D.
    for (size_t index = 0; index < size; ++index) {
      unit =
          unit << 8 | static_cast<uint8_t>(bytes[encoding.big_endian ? index : size - 1 - index]);
    }

    // Clearing the low ten bits of a surrogate leaves 0xD800 or 0xDC00, which tells the halves
    // apart.
    const bool ends_pair = size == 2 && (unit & ~kSurrogateBits) == kLowSurrogates &&
                           !codes.empty() && (codes.back() & ~kSurrogateBits) == kHighSurrogates;
    if (ends_pair) {
      // 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
      codes.back() = 0x10000 + ((codes.back() & kSurrogateBits) << 10 | (unit & kSurrogateBits));
    } else {
      codes += unit;
    }
  }
  // A unit cut off by the end counts as one bad character.
  if (!bytes.empty()) codes += utf8::kReplacement;
  return utf8::Encode(codes);
}

}  // namespace

bool HasByteOrderMark(std::string_view bytes) {
  const auto is_marked = [&](const WideEncoding& wide) { return bytes.starts_with(wide.mark); };
  return bytes.starts_with(utf8::kByteOrderMark) || std::ranges::any_of(kWideEncodings, is_marked);
}

std::string DecodeByByteOrderMark(std::string_view bytes) {
  for (const WideEncoding& encoding : kWideEncodings) {
    if (ConsumePrefix(bytes, encoding.mark)) return DecodeWide(bytes, encoding);
  }
  return utf8::Repair(TrimPrefix(bytes, utf8::kByteOrderMark));
}

}  // namespace velmor::charset
