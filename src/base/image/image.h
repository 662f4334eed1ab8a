// Pictures in memory.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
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

// A codec that fills or reads a whole picture at once works on the pixels' own bytes, so that a
// picture never needs a second buffer of its size.
static_assert(sizeof(Color) == 4 && alignof(Color) == 1 && std::is_standard_layout_v<Color>);

// The colour for a keyword of SVG 1.1, such as "cornflowerblue", in any letter case.
std::optional<Color> NamedColor(std::string_view name);

struct Size {
  int width = 0;
  int height = 0;

  size_t Area() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  bool operator==(const Size&) const = default;
};

// Counts the pixels of the pictures that the process holds, so that decoding can be refused
// before a new picture takes up memory. Each picture holds one; copies count anew.
class PixelCount {
 public:
  explicit PixelCount(size_t pixels = 0);
  PixelCount(const PixelCount& other) : PixelCount(other.pixels_) {}
  PixelCount(PixelCount&& other) noexcept : pixels_(std::exchange(other.pixels_, 0)) {}
  PixelCount& operator=(PixelCount other) noexcept {
    std::swap(pixels_, other.pixels_);
    return *this;
  }
  ~PixelCount();

  // All that the pictures of the process hold at present.
  static size_t Held();

 private:
  size_t pixels_;
};

// The origin is at the top left.
class Image {
 public:
  // All pixels are transparent.
  explicit Image(Size size)
      : size_(size), pixels_(size.Area(), kTransparent), count_(size.Area()) {}

  Size GetSize() const { return size_; }

  // Row after row, from the top.
  const std::vector<Color>& Pixels() const { return pixels_; }

  // The same pixels as bytes: red, green, blue and alpha of each.
  std::span<const uint8_t> RgbaBytes() const {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): a Color is its four bytes.
    return {reinterpret_cast<const uint8_t*>(pixels_.data()), pixels_.size() * sizeof(Color)};
  }
  std::span<uint8_t> RgbaBytes() {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): a Color is its four bytes.
    return {reinterpret_cast<uint8_t*>(pixels_.data()), pixels_.size() * sizeof(Color)};
  }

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
  PixelCount count_;
};

}  // namespace velmor::image
