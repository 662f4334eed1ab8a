// Telling the format of a picture file by its first bytes.

#pragma once

#include <optional>
#include <string_view>

namespace velmor::image {

enum class Format { kBmp, kGif, kJpeg, kPng, kTiff, kWebp };

std::optional<Format> DetectFormat(std::string_view content);

// With its dot, as ".jpg". Empty when the content is of no known format.
std::string_view UsualExtension(std::string_view content);

// Whether `content` is a JPEG that runs whole from its start to its end of image: its segments one
// after the other as their lengths say, each scan's data up to the next marker, and the end marker
// last, after at least one scan. Bytes after the end do not count (cameras pad their frames). A
// file cut short, or one whose segments do not add up, is not whole. Looks at the structure only,
// not at the pixels.
bool IsWholeJpeg(std::string_view content);

}  // namespace velmor::image
