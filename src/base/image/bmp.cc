/*
 * Turns the bytes of an uncompressed BMP file into a picture. ReadHeader serves both ReadBmpSize
 * and DecodeBmp, and what it returns steers the rest: palette indices or channels under masks, the
 * length of a row, and which row comes first. DecodeBmp loads the palette, makes sure that the
 * content holds all the rows, and only then makes the picture and fills it through ReadPixel.
 */
#include <bit>
#include <cstdlib>
#include <limits>

#include "base/bytes.h"
#include "base/image/decoders.h"

namespace velmor::image {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kPlainInfoSize = 40;
constexpr uint32_t kInfoSizeWithAlpha = 56;

// The values of the field "compression" that mean none.
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kBitFields = 3;

// Where each channel lies in a pixel that is no index into a palette.
struct Masks {
  uint32_t red = 0xFF0000;
  uint32_t green = 0x00FF00;
  uint32_t blue = 0x0000FF;
  uint32_t alpha = 0;
};

constexpr Masks kFiveBitMasks{.red = 0x7C00, .green = 0x03E0, .blue = 0x001F};

struct Header {
  bool HasPalette() const { return depth == 1 || depth == 2 || depth == 4 || depth == 8; }
  bool HasChannels() const { return depth == 16 || depth == 24 || depth == 32; }

  // Rows are padded to whole words of four bytes.
  size_t RowSize() const { return (static_cast<size_t>(size.width) * depth + 31) / 32 * 4; }

  uint32_t pixels_offset = 0;
  uint32_t info_size = 0;
  Size size;
  bool top_down = false;
  uint16_t depth = 0;         // Bits for each pixel.
  uint32_t palette_size = 0;  // Zero means as many colours as the depth allows.
  Masks masks;
};

Error CutShort() { return Error("bmp: unexpected EOF"); }

Result<Header> ReadHeader(std::string_view content) {
  ByteReader reader(content, ByteOrder::kLittle);
  Header header;
  reader.Skip(10);  // The signature, the file's size and a reserved field.
  header.pixels_offset = reader.Uint32();
  header.info_size = reader.Uint32();
  const int32_t width = reader.Int32();
  const int32_t height = reader.Int32();
  reader.Skip(2);  // The number of planes.
  header.depth = reader.Uint16();
  const uint32_t compression = reader.Uint32();
  reader.Skip(12);  // The size of the pixels, and the resolution.
  header.palette_size = reader.Uint32();
  reader.Skip(4);  // The number of important colours.

  if (compression == kBitFields) {
    // Initializers in braces are evaluated from left to right, so the masks are read in the file's
    // order. They start at byte 54 either way: behind a header of 40 bytes, or inside a longer
    // one.
    header.masks = {.red = reader.Uint32(), .green = reader.Uint32(), .blue = reader.Uint32()};
    if (header.info_size >= kInfoSizeWithAlpha) header.masks.alpha = reader.Uint32();
  } else if (header.depth == 16) {
    header.masks = kFiveBitMasks;
  }
  // One check covers the reads above. It comes before the fields are judged, so that a file of
  // just "BM" is told as cut short and not as unsupported.
  if (!reader.Check()) return CutShort();

  const bool is_plain = compression == kUncompressed || compression == kBitFields;
  // A negative height is legal and puts the top row first. The lowest int32_t is refused because
  // std::abs below has no positive value for it.
  const bool has_size = width >= 0 && height != std::numeric_limits<int32_t>::min();
  if (header.info_size < kPlainInfoSize || !is_plain || !has_size ||
      !(header.HasPalette() || header.HasChannels())) {
    return Error("bmp: unsupported BMP image");
  }
  header.size = {width, std::abs(height)};
  header.top_down = height < 0;
  return header;
}

Result<std::vector<Color>> ReadPalette(std::string_view content, const Header& header) {
  std::vector<Color> palette;
  if (!header.HasPalette()) return palette;

  const uint32_t most = 1U << header.depth;
  const uint32_t count = header.palette_size == 0 ? most : std::min(header.palette_size, most);
  ByteReader reader(content, ByteOrder::kLittle);
  reader.Skip(kFileHeaderSize + header.info_size);
  while (palette.size() < count) {
    Color& color = palette.emplace_back();
    color.blue = reader.Uint8();
    color.green = reader.Uint8();
    color.red = reader.Uint8();
    reader.Skip(1);
  }
  if (!reader.Check()) return CutShort();
  return palette;
}

// The bits of `pixel` under `mask`, scaled to a byte.
uint8_t Channel(uint64_t pixel, uint32_t mask, uint8_t when_absent = 0) {
  if (mask == 0) return when_absent;
  const int shift = std::countr_zero(mask);
  // The mask 0x03E0 gives a shift of 5 and a largest value of 31, so a pixel of 0x0200 becomes 16
  // * 255 / 31 = 131. An empty mask has to return earlier, as it would divide by zero here.
  return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

Result<Color> ReadPixel(ByteReader& row, const Header& header, const std::vector<Color>& palette) {
  if (header.HasPalette()) {
    const uint64_t index = row.Bits(header.depth);
    // The palette may hold fewer colours than the depth can index: with one colour at a depth of
    // 8, any index but 0 ends here.
    if (index >= palette.size()) return Error("bmp: invalid palette index");
    return palette[index];
  }
  const uint64_t pixel = row.Uint(header.depth / 8U);
  const Masks& masks = header.masks;
  return Color{Channel(pixel, masks.red), Channel(pixel, masks.green), Channel(pixel, masks.blue),
               Channel(pixel, masks.alpha, kOpaque)};
}

}  // namespace

Result<Size> ReadBmpSize(std::string_view content) { return TRY(ReadHeader(content)).size; }

Result<Image> DecodeBmp(std::string_view content) {
  const Header header = TRY(ReadHeader(content));
  // Past this line neither side is zero, which the division by RowSize() below relies on.
  if (header.size.Area() == 0) return Image(header.size);
  const std::vector<Color> palette = TRY(ReadPalette(content, header));

  ByteReader rows(content, ByteOrder::kLittle);
  rows.Skip(header.pixels_offset);
  const int height = header.size.height;
  // A header that claims 8000 by 8000 at 24 bits needs 8000 rows of 24000 bytes. Without them it
  // fails here, before the picture takes up memory.
  if (!rows.Check() || rows.Remaining() / header.RowSize() < static_cast<size_t>(height)) {
    return CutShort();
  }

  Image picture(header.size);
  for (int count = 0; count < height; ++count) {
    // A reader for each row drops the padding and any unused bits at its end, so that the next row
    // starts on its own boundary.
    ByteReader row(rows.Bytes(header.RowSize()), ByteOrder::kLittle);
    const int y = header.top_down ? count : height - 1 - count;
    for (int x = 0; x < header.size.width; ++x) {
      picture.Set(x, y, TRY(ReadPixel(row, header, palette)));
    }
  }
  return picture;
}

}  // namespace velmor::image
