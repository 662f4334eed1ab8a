/*
 * Draws UTF-8 text onto pictures with FreeType. Parse opens a font held in memory as a Face, which
 * copies of the Font share. Draw locks that Face throughout, because the size, the transform and
 * the rendered glyph are all state of the one FreeType face. For each code point it applies
 * kerning, renders the glyph, blends it in with Over and moves the pen, which counts in 64ths of a
 * pixel.
 */
#include "base/image/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <mutex>

#include "base/embedded.h"
#include "base/error.h"
#include "base/utf8.h"

namespace velmor {
EmbeddedFiles BuiltInFonts();
}

namespace velmor::image {

struct Font::Face {
  // The face goes first, since closing the library frees its faces too. Either may be null when
  // Parse failed halfway.
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  std::mutex lock;  // A FreeType face renders one glyph at a time.
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

namespace {

// Matches only the base of the code, as FreeType may keep the failing module in the upper bits;
// the default case reports the code whole.
Error FreeTypeError(std::string_view operation, FT_Error error) {
  // Debian's FreeType is built without its own error texts.
  switch (FT_ERROR_BASE(error)) {
    case FT_Err_Unknown_File_Format:
      return Errorf("{}: unknown file format", operation);
    case FT_Err_Invalid_File_Format:
      return Errorf("{}: invalid file format", operation);
    case FT_Err_Invalid_Stream_Read:
    case FT_Err_Invalid_Stream_Operation:
    case FT_Err_Invalid_Frame_Operation:
    case FT_Err_Invalid_Frame_Read:
      return Errorf("{}: cut short", operation);
    case FT_Err_Out_Of_Memory:
      return Errorf("{}: out of memory", operation);
    default:
      return Errorf("{}: FreeType error {}", operation, error);
  }
}

// `ink` over `below` with `coverage` of 255, in non-premultiplied channels.
Color Over(Color below, Color ink, uint8_t coverage) {
  // Coverage thins the ink's own alpha. Opaque black over opaque white at a coverage of 128 has an
  // ink alpha of 0.502 and leaves 127 in each colour channel.
  const double ink_alpha = ink.alpha / 255.0 * coverage / 255.0;
  const double below_alpha = below.alpha / 255.0;
  const double alpha = ink_alpha + below_alpha * (1 - ink_alpha);
  // Nothing shows from either layer, and mix would divide by zero.
  if (alpha == 0) return kTransparent;
  const auto mix = [&](uint8_t top, uint8_t bottom) {
    return static_cast<uint8_t>(
        std::lround((top * ink_alpha + bottom * below_alpha * (1 - ink_alpha)) / alpha));
  };
  return {mix(ink.red, below.red), mix(ink.green, below.green), mix(ink.blue, below.blue),
          static_cast<uint8_t>(std::lround(alpha * 255))};
}

}  // namespace

Result<Font> Font::Parse(std::string_view data) {
  // Early returns below release whatever was opened through the destructor of Face.
  auto face = std::make_shared<Face>();
  if (const FT_Error error = FT_Init_FreeType(&face->library)) {
    return FreeTypeError("font library", error);
  }
  if (const FT_Error error =
          FT_New_Memory_Face(face->library, reinterpret_cast<const FT_Byte*>(data.data()),
                             static_cast<FT_Long>(data.size()), 0, &face->face)) {
    return FreeTypeError("parse font", error);
  }
  // A font of fixed bitmaps could not be drawn at any size asked for.
  if (!FT_IS_SCALABLE(face->face)) return Error("parse font: not a scalable font");
  return Font(std::move(face));
}

const Font& Font::BuiltIn() {
  // A static local is initialised once, even when several threads arrive together.
  static const Font font = [] {
    Result<Font> parsed = Parse(FindEmbedded(BuiltInFonts(), "DejaVuSans.ttf").value());
    if (!parsed) std::abort();  // The program was built with a broken font.
    return std::move(parsed).Take();
  }();
  return font;
}

Result<int> Font::Draw(Image& target, int pen_x, int baseline, std::string_view text, double size,
                       Color ink) const {
  const std::lock_guard hold(face_->lock);
  FT_Face face = face_->face;
  // Put as a negation so that NaN, which fails every comparison, is refused too.
  if (!(size > 0 && size < 10000)) return Errorf("font size {} is out of range", size);
  // FreeType takes sizes in 64ths of a point: 14 becomes 896.
  const auto size_26_6 = static_cast<FT_F26Dot6>(std::lround(size * 64));
  if (const FT_Error error = FT_Set_Char_Size(face, 0, size_26_6, 72, 72)) {
    return FreeTypeError("font size", error);
  }

  FT_Pos pen = static_cast<FT_Pos>(pen_x) * 64;
  FT_UInt previous = 0;
  for (const char32_t code : utf8::Decode(text)) {
    const FT_UInt glyph = FT_Get_Char_Index(face, code);
    // Glyph 0 stands for a character that the font lacks, so it takes no part in kerning.
    if (previous != 0 && glyph != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kerning{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNFITTED, &kerning) == 0) {
        pen += kerning.x;
      }
    }
    previous = glyph;

    // The fraction of the pen's position moves the outline, so glyphs keep their spacing.
    FT_Vector offset{pen & 63, 0};
    // Must precede loading, which applies the offset to the outline before rendering it. A pen at
    // 100 is pixel 1 and 36/64: the 36 goes in here, and the 1 into `left`.
    FT_Set_Transform(face, nullptr, &offset);
    if (const FT_Error error = FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER)) {
      return FreeTypeError("draw text", error);
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int left = static_cast<int>(pen >> 6) + slot->bitmap_left;
    // bitmap_top counts upwards from the baseline, while y grows downwards.
    const int top = baseline - slot->bitmap_top;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      // Rows lie `pitch` bytes apart, which need not equal the width.
      const unsigned char* coverage = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
      for (unsigned column = 0; column < bitmap.width; ++column) {
        if (coverage[column] == 0) continue;
        const int x = left + static_cast<int>(column);
        const int y = top + static_cast<int>(row);
        if (x < 0 || y < 0 || x >= target.GetSize().width || y >= target.GetSize().height) continue;
        target.Set(x, y, Over(target.At(x, y), ink, coverage[column]));
      }
    }
    // Without hinting, the advance keeps its fraction, so rounding errors do not add up along the
    // text.
    pen += slot->advance.x;
  }
  FT_Set_Transform(face, nullptr, nullptr);
  return static_cast<int>(pen >> 6);
}

}  // namespace velmor::image
