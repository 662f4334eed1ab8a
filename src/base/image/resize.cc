/*
 * Scales a picture one axis at a time. Footprints lists the source positions behind each target
 * position, and ScaleAxis gives each target pixel the Mean of those. Resize feeds the result for
 * the rows into the pass for the columns, so values are rounded twice.
 */
#include "base/image/resize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace velmor::image {
namespace {

// For each target position, the source positions that it takes the mean of.
std::vector<std::vector<int>> Footprints(int source, int target) {
  const double scale = static_cast<double>(source) / target;
  // Two taps for the nearest pixel, widened by the scale when shrinking.
  const int taps = 2 * std::max(static_cast<int>(std::ceil(scale)), 1);
  // Distances count in target pixels when shrinking and in source pixels when enlarging, so
  // enlarging takes a single pixel.
  const double factor = std::min(1 / scale, 1.0);
  std::vector<std::vector<int>> footprints(static_cast<size_t>(target));
  for (int position = 0; position < target; ++position) {
    // Maps the middle of a target pixel to source positions. From 4 to 2, position 0 has its
    // centre at 0.5; of the taps -1 to 2, only 0 and 1 lie within half a target pixel.
    const double centre = scale * (position + 0.5) - 0.5;
    const int start = static_cast<int>(centre) - taps / 2 + 1;
    for (int tap = 0; tap < taps; ++tap) {
      const double distance = (centre - start - tap) * factor;
      // Open at one end, so that a source pixel on the edge between two footprints counts in one
      // only.
      if (distance >= -0.5 && distance < 0.5) {
        footprints[static_cast<size_t>(position)].push_back(std::clamp(start + tap, 0, source - 1));
      }
    }
  }
  return footprints;
}

// Needs at least one colour, as it divides by their number. Adding half the count rounds halves
// up: 30 and 41 give 72 / 2 = 36.
Color Mean(const std::vector<Color>& colors) {
  std::array<unsigned, 4> sums{};
  for (Color color : colors) {
    sums[0] += color.red;
    sums[1] += color.green;
    sums[2] += color.blue;
    sums[3] += color.alpha;
  }
  const auto count = static_cast<unsigned>(colors.size());
  const auto mean = [&](unsigned sum) { return static_cast<uint8_t>((sum + count / 2) / count); };
  return {mean(sums[0]), mean(sums[1]), mean(sums[2]), mean(sums[3])};
}

// Scales along x only when `along_rows`, else along y only.
Image ScaleAxis(const Image& picture, Size size, bool along_rows) {
  const Size from = picture.GetSize();
  const auto footprints =
      along_rows ? Footprints(from.width, size.width) : Footprints(from.height, size.height);
  Image scaled(size);
  std::vector<Color> taken;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      taken.clear();
      for (int source : footprints[static_cast<size_t>(along_rows ? x : y)]) {
        taken.push_back(along_rows ? picture.At(source, y) : picture.At(x, source));
      }
      scaled.Set(x, y, Mean(taken));
    }
  }
  return scaled;
}

}  // namespace

Image Resize(const Image& picture, Size size) {
  if (picture.GetSize() == size) return picture;
  // Footprints would divide by a target of 0, and an empty source has nothing to take. Negative
  // sides become 0.
  if (size.width <= 0 || size.height <= 0 || picture.GetSize().Area() == 0) {
    return Image({std::max(size.width, 0), std::max(size.height, 0)});
  }
  const Image rows = ScaleAxis(picture, {size.width, picture.GetSize().height}, true);
  return ScaleAxis(rows, size, false);
}

}  // namespace velmor::image
