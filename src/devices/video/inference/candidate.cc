#include "devices/video/inference/candidate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::inference {
namespace {

long long AreaOf(const PixelRectangle& r) {
  return static_cast<long long>(r.max_x - r.min_x) * static_cast<long long>(r.max_y - r.min_y);
}

}  // namespace

int ToPixel(double coordinate) {
  constexpr double kLimit = 1 << 28;  // Leaves room for the frame and for areas.
  if (std::isnan(coordinate)) return 0;
  return static_cast<int>(std::trunc(std::clamp(coordinate, -kLimit, kLimit)));
}

BoundingBox BoundingBox::FromRectangles(const PixelRectangle& inner, const PixelRectangle& outer) {
  if (AreaOf(outer) < AreaOf(inner)) return {.rect = outer, .outer = inner};
  return {.rect = inner, .outer = outer};
}

BoundingBox BoundingBox::Around(const PixelRectangle& inner, int border) {
  if (inner.Empty()) return FromRectangles(inner, inner);
  const int x1 = inner.min_x - border;
  const int x2 = inner.max_x + border;
  const int y1 = inner.min_y - border;
  const int y2 = inner.max_y + border;
  return FromRectangles(inner,
                        {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
}

BoundingBox ToBoundingBox(const Candidate& candidate, image::Size picture) {
  const int x1 = ToPixel(candidate.rect.min.x * picture.width);
  const int x2 = ToPixel(candidate.rect.max.x * picture.width);
  const int y1 = ToPixel(candidate.rect.min.y * picture.height);
  const int y2 = ToPixel(candidate.rect.max.y * picture.height);
  BoundingBox box = BoundingBox::Around(
      {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)}, kFrameWidth);
  box.color = kFrameColor;
  return box;
}

std::span<Candidate> SortPickFirstN(std::vector<Candidate>& candidates, bool ascending,
                                    size_t count) {
  std::sort(candidates.begin(), candidates.end(), [ascending](const auto& a, const auto& b) {
    return ascending ? a.probability < b.probability : a.probability > b.probability;
  });
  return std::span(candidates).first(std::min(count, candidates.size()));
}

Value TransformLabels(const std::vector<Candidate>& candidates, bool first_only) {
  if (first_only) return candidates.empty() ? std::string() : candidates.front().label;
  TextList labels;
  labels.reserve(candidates.size());
  for (const Candidate& candidate : candidates) labels.push_back(candidate.label);
  return labels;
}

}  // namespace velmor::inference
