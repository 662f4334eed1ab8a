// JPEG files as Motion JPEG cameras send their frames, for tests.

#pragma once

#include <string>
#include <string_view>

namespace velmor::image {

// `jpeg` without its DHT segments, so that its scan uses tables that it never defines.
std::string StripHuffmanTables(std::string_view jpeg);

// A progressive JPEG of a grey picture of `width` by `height`, whose last scan comes `repeats`
// times more, as a file made to cost its decoder time would have it.
std::string ProgressiveJpeg(int width, int height, int repeats = 0);

}  // namespace velmor::image
