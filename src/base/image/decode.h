// Decoding BMP, JPEG and PNG files, whose format is told by their content.

#pragma once

#include <string_view>

#include "base/image/image.h"
#include "base/result.h"

namespace velmor::image {

inline constexpr ErrorKind kErrUnknownFormat{"image: unknown format"};
// A JPEG scan that uses a Huffman table which the file never defines.
inline constexpr ErrorKind kErrNoHuffmanTable{"image: missing Huffman table"};

// Reads the header only, so that a caller can refuse a picture before it takes up memory.
Result<Size> ReadSize(std::string_view content);

// Fails for a file that is cut short, and for one that declares more than 64 megapixels.
Result<Image> Decode(std::string_view content);

}  // namespace velmor::image
