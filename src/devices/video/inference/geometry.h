// Points and rectangles in fractions of a picture's width and height, y growing downwards.

#pragma once

#include <string>

#include "value/record.h"

namespace velmor::inference {

struct Point {
  double x = 0;
  double y = 0;

  // "(0.10,2.00)"
  std::string String() const;

  bool operator==(const Point&) const = default;
  static constexpr auto kFields = Fields(Field("X", &Point::x), Field("Y", &Point::y));
};

// `min` is the top-left corner, `max` the bottom-right one. Values outside 0 to 1 are kept.
struct Rectangle {
  Point min;
  Point max;

  double Width() const { return max.x - min.x; }
  double Height() const { return max.y - min.y; }
  Point Size() const { return {Width(), Height()}; }
  Point Center() const { return {min.x + Width() * 0.5, min.y + Height() * 0.5}; }
  bool Empty() const { return min.x >= max.x || min.y >= max.y; }
  double Area() const { return Empty() ? 0 : Width() * Height(); }
  // Neither corner infinite or not a number.
  bool IsFinite() const;

  // Rectangles that only touch along an edge do not overlap.
  bool Overlaps(const Rectangle& other) const;

  // The all-zero rectangle when they do not overlap.
  Rectangle Intersect(const Rectangle& other) const;

  // "(0.10,0.20)-(0.30,0.40)"
  std::string String() const;

  bool operator==(const Rectangle&) const = default;
  static constexpr auto kFields =
      Fields(Field("Min", &Rectangle::min), Field("Max", &Rectangle::max));
};

}  // namespace velmor::inference
