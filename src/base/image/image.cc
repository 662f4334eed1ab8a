/*
 * Keeps one atomic total for the whole process, which each count raises when constructed and
 * lowers when destroyed.
 */
#include "base/image/image.h"

#include <atomic>

namespace velmor::image {
namespace {

std::atomic<size_t> held_pixels{0};

}  // namespace

PixelCount::PixelCount(size_t pixels) : pixels_(pixels) { held_pixels += pixels_; }

PixelCount::~PixelCount() { held_pixels -= pixels_; }

size_t PixelCount::Held() { return held_pixels; }

}  // namespace velmor::image
