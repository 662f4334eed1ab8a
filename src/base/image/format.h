// Telling the format of a picture file by its first bytes.

#pragma once

#include <optional>
#include <string_view>

namespace velmor::image {

enum class Format { kBmp, kGif, kJpeg, kPng, kTiff, kWebp };

std::optional<Format> DetectFormat(std::string_view content);

// With its dot, as ".jpg". Empty when the content is of no known format.
std::string_view UsualExtension(std::string_view content);

}  // namespace velmor::image
