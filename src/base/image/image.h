// Pictures in memory.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmor::image {

inline constexpr uint8_t kOpaque = 255;

// The channels are not premultiplied by alpha.
struct Color {
  // An opaque colour from 0xRRGGBB.
  static constexpr Color FromRgb(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
            static_cast<uint8_t>(rgb)};
  }

  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = kOpaque;

  bool operator==(const Color&) const = default;
};

inline constexpr Color kTransparent{.alpha = 0};

// The colour for a keyword of SVG 1.1, such as "cornflowerblue", in any letter case.
std::optional<Color> NamedColor(std::string_view name);

struct Size {
  int width = 0;
  int height = 0;

  size_t Area() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  bool operator==(const Size&) const = default;
};

// The origin is at the top left.
class Image {
 public:
  // All pixels are transparent.
  explicit Image(Size size) : size_(size), pixels_(size.Area(), kTransparent) {}

  Size GetSize() const { return size_; }

  // Row after row, from the top.
  const std::vector<Color>& Pixels() const { return pixels_; }

  // Transparent outside the picture.
  Color At(int x, int y) const {
    if (x < 0 || y < 0 || x >= size_.width || y >= size_.height) return kTransparent;
    return pixels_[Size{size_.width, y}.Area() + static_cast<size_t>(x)];
  }

  // Does nothing outside the picture.
  void Set(int x, int y, Color color) {
    if (x < 0 || y < 0 || x >= size_.width || y >= size_.height) return;
    pixels_[Size{size_.width, y}.Area() + static_cast<size_t>(x)] = color;
  }

 private:
  Size size_;
  std::vector<Color> pixels_;
};

}  // namespace velmor::image
