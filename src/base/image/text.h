// Text on pictures, in a TrueType font.

#pragma once

#include <memory>
#include <string_view>

#include "base/image/image.h"
#include "base/result.h"

namespace velmor::image {

// Safe to share between threads.
class Font {
 public:
  // `data` must outlive the font.
  static Result<Font> Parse(std::string_view data);

  // A regular sans-serif typeface compiled into the program, parsed on first use.
  static const Font& BuiltIn();

  // Draws `text` (UTF-8) in `ink` over what `target` holds, `size` pixels high (that is points at
  // 72 dots per inch), unhinted, with the pen starting at `pen_x` on the baseline `baseline`.
  // Returns where the pen ends, rounded down to whole pixels.
  Result<int> Draw(Image& target, int pen_x, int baseline, std::string_view text, double size,
                   Color ink) const;

 private:
  struct Face;
  explicit Font(std::shared_ptr<Face> face) : face_(std::move(face)) {}

  std::shared_ptr<Face> face_;
};

}  // namespace velmor::image
