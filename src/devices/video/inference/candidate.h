// What a model found in a picture, and the pixel frame that is drawn around it.

#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "devices/video/inference/geometry.h"
#include "value/value.h"

namespace velmor::inference {

struct Candidate {
  Rectangle rect;  // In fractions of the picture.
  std::string label;
  std::string display_as;  // Printed on the picture instead of the label when not empty.
  int class_index = 0;
  double probability = 0;
  image::Color color;  // Chosen by some decoders; not written and not drawn.

  bool operator==(const Candidate&) const = default;
  static constexpr auto kFields = Fields(
      Field("BoundingBox", &Candidate::rect), Field("Label", &Candidate::label),
      Field("DisplayAs", &Candidate::display_as), Field("ClassIndex", &Candidate::class_index),
      Field("Probability", &Candidate::probability));
};

using CandidateFilter = std::function<std::vector<Candidate>(std::vector<Candidate>)>;

// Turns a list into one value: a number, a text, a list of texts or an object of numbers.
using CandidateTransform = std::function<Value(const std::vector<Candidate>&)>;

// Whole pixels, `min` inclusive and `max` exclusive.
struct PixelRectangle {
  int min_x = 0;
  int min_y = 0;
  int max_x = 0;
  int max_y = 0;

  bool Empty() const { return min_x >= max_x || min_y >= max_y; }
  bool Contains(int x, int y) const { return x >= min_x && x < max_x && y >= min_y && y < max_y; }
  bool operator==(const PixelRectangle&) const = default;
};

// A frame between two rectangles. As a mask it is opaque inside `outer` but outside `rect`.
struct BoundingBox {
  PixelRectangle rect;
  PixelRectangle outer;
  image::Color color = image::kTransparent;

  // Of the two, the smaller in area becomes `rect`; on equal areas `inner` does.
  static BoundingBox FromRectangles(const PixelRectangle& inner, const PixelRectangle& outer);

  // A frame `border` pixels wide around `inner`; none at all around an empty rectangle.
  static BoundingBox Around(const PixelRectangle& inner, int border);

  const PixelRectangle& Bounds() const { return outer; }

  // The mask's 16-bit alpha at a pixel.
  uint16_t At(int x, int y) const {
    return outer.Contains(x, y) && !rect.Contains(x, y) ? 0xFFFF : 0;
  }

  bool operator==(const BoundingBox&) const = default;
};

// A coordinate in pixels, cut toward zero. What no picture can hold (a broken model's huge values,
// infinities) is clamped first, far outside any picture but with room for frames and areas; NaN
// gives 0.
int ToPixel(double coordinate);

inline constexpr image::Color kFrameColor{0, 255, 0};
inline constexpr int kFrameWidth = 5;

// The green frame around a candidate on a picture of `picture` pixels, whichever way round the
// candidate's corners are given.
BoundingBox ToBoundingBox(const Candidate& candidate, image::Size picture);

// Sorts `candidates` in place by probability and returns the first `count` of them (all when
// there are fewer). The order among equal probabilities is not defined. `count` is not negative.
std::span<Candidate> SortPickFirstN(std::vector<Candidate>& candidates, bool ascending,
                                    size_t count);

// The labels in list order, or only the first one ("" for none) when `first_only`.
Value TransformLabels(const std::vector<Candidate>& candidates, bool first_only);

}  // namespace velmor::inference
