// JPEG files as Motion JPEG cameras send their frames, for tests.

#pragma once

#include <string>
#include <string_view>

namespace velmor::image {

// `jpeg` without its DHT segments, so that its scan uses tables that it never defines.
std::string StripHuffmanTables(std::string_view jpeg);

}  // namespace velmor::image
