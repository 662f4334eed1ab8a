// Scaling pictures to a given size, for the input of models.

#pragma once

#include "base/image/image.h"

namespace velmor::image {

// `picture` at `size`, whatever its aspect ratio: enlarging takes the nearest pixel, shrinking
// gives each pixel the mean of those whose centres fall within its footprint; first along rows,
// then along columns. A picture of that size already is returned as it is. An empty size gives
// an empty picture.
Image Resize(const Image& picture, Size size);

}  // namespace velmor::image
