/*
 * Tests, intersects and prints rectangles, treating one without positive width and height as
 * empty.
 */
#include "devices/video/inference/geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmor::inference {

std::string Point::String() const { return fmt::format("({:.2f},{:.2f})", x, y); }

bool Rectangle::IsFinite() const {
  return std::isfinite(min.x) && std::isfinite(min.y) && std::isfinite(max.x) &&
         std::isfinite(max.y);
}

bool Rectangle::Overlaps(const Rectangle& other) const {
  // A rectangle of no width, such as x from 0.5 to 0.5 inside 0 to 1, would pass the comparisons
  // below.
  if (Empty() || other.Empty()) return false;
  return min.x < other.max.x && other.min.x < max.x && min.y < other.max.y && other.min.y < max.y;
}

Rectangle Rectangle::Intersect(const Rectangle& other) const {
  const Rectangle common{{std::max(min.x, other.min.x), std::max(min.y, other.min.y)},
                         {std::min(max.x, other.max.x), std::min(max.y, other.max.y)}};
  // Disjoint inputs give crossed corners, such as x from 0.5 to 0.2, which count as empty.
  return common.Empty() ? Rectangle() : common;
}

std::string Rectangle::String() const { return min.String() + "-" + max.String(); }

}  // namespace velmor::inference
