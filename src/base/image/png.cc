/*
 * Decodes and encodes PNG files in memory, with pixels as 8-bit RGBA both ways. To decode,
 * ReadHeader opens the file and gives its size, then ReadPixels on the same object fills a picture
 * of that size; the file's bytes must stay in place between the two. The library returns 0 on
 * failure and leaves the reason in the codec, from which LastError builds the error.
 */
#include <png.h>

#include <memory>

#include "base/image/decoders.h"
#include "base/image/encode.h"

namespace velmor::image {
namespace {

// The library's simplified interface, which turns palettes, grey, 16 bits and alpha into RGBA.
class PngImage {
 public:
  // The library refuses a codec whose version is not set.
  PngImage() { codec_.version = PNG_IMAGE_VERSION; }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  // After ReadHeader alone, the library's reading state is still open and is released here.
  ~PngImage() { png_image_free(&codec_); }

  Result<Size> ReadHeader(std::string_view content) {
    if (png_image_begin_read_from_memory(&codec_, content.data(), content.size()) == 0) {
      return LastError();
    }
    return Size{static_cast<int>(codec_.width), static_cast<int>(codec_.height)};
  }

  // Into the picture's own bytes: a second buffer would double what a large picture costs.
  Status ReadPixels(Image& picture) {
    codec_.format = PNG_FORMAT_RGBA;
    // The stride of 0 means rows packed without gaps, as Image stores them.
    if (png_image_finish_read(&codec_, nullptr, picture.RgbaBytes().data(), 0, nullptr) == 0) {
      return LastError();
    }
    return {};
  }

  Result<std::string> Write(const Image& picture) {
    const Size size = picture.GetSize();
    codec_.width = static_cast<png_uint_32>(size.width);
    codec_.height = static_cast<png_uint_32>(size.height);
    codec_.format = PNG_FORMAT_RGBA;
    const uint8_t* pixels = picture.RgbaBytes().data();
    png_alloc_size_t length = 0;
    // Without a buffer, this call only measures the file.
    if (png_image_write_to_memory(&codec_, nullptr, &length, 0, pixels, 0, nullptr) == 0) {
      return LastError();
    }
    std::string file(length, '\0');
    if (png_image_write_to_memory(&codec_, file.data(), &length, 0, pixels, 0, nullptr) == 0) {
      return LastError();
    }
    // The second call sets the length to what it really wrote.
    file.resize(length);
    return file;
  }

 private:
  Error LastError() const { return Errorf("invalid PNG format: {}", codec_.message); }

  png_image codec_{};
};

}  // namespace

Result<Size> ReadPngSize(std::string_view content) { return PngImage().ReadHeader(content); }

Result<Image> DecodePng(std::string_view content) {
  PngImage codec;
  Image picture(TRY(codec.ReadHeader(content)));
  TRY(codec.ReadPixels(picture));
  return picture;
}

Result<std::string> EncodePng(const Image& picture) {
  if (picture.GetSize().Area() == 0) return Error("png: empty image");
  return PngImage().Write(picture);
}

}  // namespace velmor::image
