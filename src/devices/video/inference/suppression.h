// Drops boxes that mostly lie inside a better one, for every kind of detection model.

#pragma once

#include <vector>

#include "devices/video/inference/geometry.h"

namespace velmor::inference {

inline constexpr double kGeneralThreshold = 0.5;
inline constexpr double kClassThreshold = 0.45;

// Sets to 0 the confidence of each box whose overlap with a box that beats it exceeds
// `threshold` of its own area (not of the union). Of two equal scores the earlier box loses.
// Each box keeps suppressing with the confidence it had when its turn came, even once beaten.
// `Box` has `rect` and `confidence`; only boxes for which `comparable(a, b)` holds are compared.
template <typename Box, typename Comparable>
void Suppress(std::vector<Box>& boxes, double threshold, Comparable comparable) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box current = boxes[i];
    if (current.confidence == 0) continue;
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      Box& later = boxes[j];
      if (!comparable(current, later) || !current.rect.Overlaps(later.rect)) continue;
      const bool later_loses = current.confidence > later.confidence;
      const Rectangle& loser = later_loses ? later.rect : current.rect;
      if (current.rect.Intersect(later.rect).Area() / loser.Area() > threshold) {
        (later_loses ? later : boxes[i]).confidence = 0;
      }
    }
  }
}

// Compares boxes of every class.
template <typename Box>
void GeneralFilter(std::vector<Box>& boxes) {
  Suppress(boxes, kGeneralThreshold, [](const Box&, const Box&) { return true; });
}

// Compares boxes of one class with each other.
template <typename Box>
void ClassFilter(std::vector<Box>& boxes) {
  Suppress(boxes, kClassThreshold,
           [](const Box& a, const Box& b) { return a.ClassIndex() == b.ClassIndex(); });
}

}  // namespace velmor::inference
