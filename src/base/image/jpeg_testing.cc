#include "base/image/jpeg_testing.h"

// clang-format off
#include <cstdio>  // The library's header needs FILE to be declared first.
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <vector>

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

std::string ProgressiveJpeg(int width, int height, int repeats) {
  jpeg_compress_struct codec{};
  jpeg_error_mgr errors{};
  codec.err = jpeg_std_error(&errors);
  jpeg_create_compress(&codec);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;  // NOLINT(google-runtime-int): the library's type.
  jpeg_mem_dest(&codec, &buffer, &length);
  codec.image_width = static_cast<JDIMENSION>(width);
  codec.image_height = static_cast<JDIMENSION>(height);
  codec.input_components = 1;
  codec.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&codec);
  jpeg_simple_progression(&codec);
  jpeg_start_compress(&codec, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width), 128);
  for (int y = 0; y < height; ++y) {
    JSAMPLE* line = row.data();
    jpeg_write_scanlines(&codec, &line, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::string jpeg(reinterpret_cast<const char*>(buffer), length);
  std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc): the library allocates it so.

  // The last scan runs from its SOS marker to the EOI at the end.
  const size_t last = jpeg.rfind("\xFF\xDA");
  const std::string scan = jpeg.substr(last, jpeg.size() - 2 - last);
  std::string repeated = jpeg.substr(0, jpeg.size() - 2);
  for (int i = 0; i < repeats; ++i) repeated += scan;
  return repeated + "\xFF\xD9";
}

}  // namespace velmor::image
