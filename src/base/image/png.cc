#include <png.h>

#include <memory>

#include "base/image/decoders.h"
#include "base/image/encode.h"

namespace velmor::image {
namespace {

constexpr size_t kBytesPerPixel = 4;

// The library's simplified interface, which turns palettes, grey, 16 bits and alpha into RGBA.
class PngImage {
 public:
  PngImage() { codec_.version = PNG_IMAGE_VERSION; }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  ~PngImage() { png_image_free(&codec_); }

  Result<Size> ReadHeader(std::string_view content) {
    if (png_image_begin_read_from_memory(&codec_, content.data(), content.size()) == 0) {
      return LastError();
    }
    return Size{static_cast<int>(codec_.width), static_cast<int>(codec_.height)};
  }

  Status ReadPixels(Image& picture) {
    codec_.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(codec_));
    if (png_image_finish_read(&codec_, nullptr, pixels.data(), 0, nullptr) == 0) {
      return LastError();
    }
    const uint8_t* pixel = pixels.data();
    for (int y = 0; y < picture.GetSize().height; ++y) {
      for (int x = 0; x < picture.GetSize().width; ++x, pixel += kBytesPerPixel) {
        picture.Set(x, y, {pixel[0], pixel[1], pixel[2], pixel[3]});
      }
    }
    return {};
  }

  Result<std::string> Write(const Image& picture) {
    const Size size = picture.GetSize();
    codec_.width = static_cast<png_uint_32>(size.width);
    codec_.height = static_cast<png_uint_32>(size.height);
    codec_.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels;
    pixels.reserve(size.Area() * kBytesPerPixel);
    for (const Color& color : picture.Pixels()) {
      pixels.insert(pixels.end(), {color.red, color.green, color.blue, color.alpha});
    }
    png_alloc_size_t length = 0;
    if (png_image_write_to_memory(&codec_, nullptr, &length, 0, pixels.data(), 0, nullptr) == 0) {
      return LastError();
    }
    std::string file(length, '\0');
    if (png_image_write_to_memory(&codec_, file.data(), &length, 0, pixels.data(), 0, nullptr) ==
        0) {
      return LastError();
    }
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
