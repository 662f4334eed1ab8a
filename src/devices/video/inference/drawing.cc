#include "devices/video/inference/drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/image/text.h"
#include "base/utf8.h"

namespace velmor::inference {
namespace {

// Non-premultiplied "over" with an opaque mask: where the mask is opaque the colour replaces the
// pixel by its own alpha.
image::Color Over(image::Color below, image::Color color) {
  if (color.alpha == image::kOpaque) return color;
  const double top = color.alpha / 255.0;
  const double bottom = below.alpha / 255.0 * (1 - top);
  const double alpha = top + bottom;
  if (alpha == 0) return image::kTransparent;
  const auto mix = [&](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::lround((a * top + b * bottom) / alpha));
  };
  return {mix(color.red, below.red), mix(color.green, below.green), mix(color.blue, below.blue),
          static_cast<uint8_t>(std::lround(alpha * 255))};
}

}  // namespace

void DrawImage(image::Image& canvas, const image::Image& picture) {
  const image::Size size = picture.GetSize();
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) canvas.Set(x, y, picture.At(x, y));
  }
}

void DrawBoundingBox(image::Image& canvas, const BoundingBox& box) {
  const image::Size size = canvas.GetSize();
  const int x_begin = std::max(box.outer.min_x, 0);
  const int x_end = std::min(box.outer.max_x, size.width);
  const auto paint = [&](int y, int from, int to) {
    for (int x = from; x < to; ++x) canvas.Set(x, y, Over(canvas.At(x, y), box.color));
  };
  // Only the frame between the two rectangles is visited, not the area that it encloses.
  const bool hollow = box.rect.min_x < box.rect.max_x;
  for (int y = std::max(box.outer.min_y, 0); y < std::min(box.outer.max_y, size.height); ++y) {
    if (hollow && y >= box.rect.min_y && y < box.rect.max_y) {
      paint(y, x_begin, std::min(box.rect.min_x, x_end));
      paint(y, std::max(box.rect.max_x, x_begin), x_end);
    } else {
      paint(y, x_begin, x_end);
    }
  }
}

Status DrawLabelForBoundingBox(image::Image& canvas, std::string_view text, double font_size,
                               const BoundingBox& box) {
  const image::Size size = canvas.GetSize();
  const auto baseline = static_cast<int>(std::floor(font_size));
  // The block never reaches further down than the baseline below the inner corner, so the scratch
  // needs only those rows of the canvas's width.
  const image::Size scratch_size{
      size.width, static_cast<int>(std::clamp(
                      static_cast<long long>(box.rect.min_y) - box.outer.min_y + baseline, 0LL,
                      static_cast<long long>(size.height)))};
  image::Image scratch(scratch_size);
  for (int y = 0; y < scratch_size.height; ++y) {
    for (int x = 0; x < scratch_size.width; ++x) scratch.Set(x, y, box.color);
  }
  const int pen_x = TRY(
      image::Font::BuiltIn().Draw(scratch, 1, baseline, text, font_size, image::Color{0, 0, 0}));

  // The scratch's origin lands on the outer corner; the block ends the pen's travel beyond the
  // inner corner, and where the scratch or the canvas ends.
  const int left = box.outer.min_x;
  const int top = box.outer.min_y;
  const int right = static_cast<int>(
      std::min({static_cast<long long>(box.rect.min_x) + pen_x,
                static_cast<long long>(left) + size.width, static_cast<long long>(size.width)}));
  const int bottom = static_cast<int>(
      std::min({static_cast<long long>(box.rect.min_y) + baseline,
                static_cast<long long>(top) + size.height, static_cast<long long>(size.height)}));
  for (int y = std::max(top, 0); y < bottom; ++y) {
    for (int x = std::max(left, 0); x < right; ++x) {
      canvas.Set(x, y, scratch.At(x - left, y - top));
    }
  }
  return {};
}

image::Image DrawCandidatesOnImage(const std::vector<Candidate>& candidates,
                                   const image::Image& picture) {
  image::Image canvas = picture;
  // A context that never ends: every candidate is drawn.
  (void)DrawCandidates(Context(), candidates, canvas);
  return canvas;
}

Status DrawCandidates(const Context& context, const std::vector<Candidate>& candidates,
                      image::Image& canvas) {
  for (const Candidate& candidate : candidates) {
    const BoundingBox box = ToBoundingBox(candidate, canvas.GetSize());
    DrawBoundingBox(canvas, box);
    const std::string label =
        candidate.display_as.empty()
            ? fmt::format("{}: confidence {:.2f}%", candidate.label, candidate.probability * 100)
            : candidate.display_as;
    const std::string_view text = utf8::Prefix(label, kMostLabelCharacters);
    // A label that cannot be drawn leaves the frame alone.
    (void)DrawLabelForBoundingBox(canvas, text, kLabelFontSize, box);
    TRY(context.Check());
  }
  return {};
}

}  // namespace velmor::inference
