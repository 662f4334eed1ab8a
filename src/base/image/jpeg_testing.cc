#include "base/image/jpeg_testing.h"

#include <cstdint>

namespace velmor::image {

std::string StripHuffmanTables(std::string_view jpeg) {
  std::string stripped;
  // Entropy-coded data never holds the marker: a 0xFF in it is followed by 0 or a restart.
  for (size_t at = 0; at < jpeg.size();) {
    if (jpeg.substr(at, 2) == "\xFF\xC4" && at + 3 < jpeg.size()) {
      at += 2 + ((static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]));
    } else {
      stripped += jpeg[at++];
    }
  }
  return stripped;
}

}  // namespace velmor::image
