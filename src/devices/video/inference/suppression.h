// Drops boxes that mostly lie inside a better one, for every kind of detection model.

#pragma once

#include <cmath>
#include <vector>

#include "base/processor_bound.h"
#include "base/result.h"
#include "devices/video/inference/geometry.h"

namespace velmor::inference {

inline constexpr double kGeneralThreshold = 0.5;
inline constexpr double kClassThreshold = 0.45;

// Sets to 0 the confidence of each box whose overlap with a box that beats it exceeds
// `threshold` of its own area (not of the union). Of two equal scores the earlier box loses.
// Each box keeps suppressing with the confidence it had when its turn came, even once beaten.
// `Box` has `rect` and `confidence`; only boxes for which `comparable(a, b)` holds are compared.
// The work grows with the square of the boxes' count, which the model's output decides: it fails
// with kErrProcessorTimeExceeded once the thread's processor bound is spent.
template <typename Box, typename Comparable>
Status Suppress(std::vector<Box>& boxes, double threshold, Comparable comparable) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    TRY(ProcessorBound::CheckCurrent());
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
  return {};
}

// Drops, before suppression, the boxes that cannot be detections: those without a finite place,
// which no reply can carry and which would drop every box that they cover; those whose score is
// no number, which would drop every earlier box that they overlap; and, for a `confidence` setting
// that is not negative, those whose confidence is not above it. A box only ever drops boxes that
// score no higher than itself, so these leave the candidates as they were, and a model whose output
// is mostly empty slots costs only what it finds.
template <typename Box>
void KeepContenders(std::vector<Box>& boxes, double confidence) {
  std::erase_if(boxes, [confidence](const Box& box) {
    return !box.rect.IsFinite() || std::isnan(box.confidence) ||
           (confidence >= 0 && !(box.confidence > confidence));
  });
}

// Compares boxes of every class.
template <typename Box>
Status GeneralFilter(std::vector<Box>& boxes) {
  return Suppress(boxes, kGeneralThreshold, [](const Box&, const Box&) { return true; });
}

// Compares boxes of one class with each other.
template <typename Box>
Status ClassFilter(std::vector<Box>& boxes) {
  return Suppress(boxes, kClassThreshold,
                  [](const Box& a, const Box& b) { return a.ClassIndex() == b.ClassIndex(); });
}

}  // namespace velmor::inference
