// clang-format off
#include <cstdio>  // The library's header needs FILE to be declared first.
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <array>
#include <csetjmp>

#include "base/image/decoders.h"

namespace velmor::image {
namespace {

constexpr size_t kBytesPerPixel = 4;  // Both as RGBA and as CMYK.

// The library reports a failure by calling a function that must not return.
struct Failure : jpeg_error_mgr {
  static void Leave(j_common_ptr codec) {
    std::longjmp(static_cast<Failure*>(codec->err)->exit, 1);
  }

  // Left alone, the library would fill what is missing of a picture with grey.
  static void Notice(j_common_ptr codec, int /*level*/) {
    const int code = codec->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) Leave(codec);
  }

  std::jmp_buf exit;
};

// Files hold the inks inverted: 255 is none.
Color FromInks(const JSAMPLE* inks) {
  const auto mix = [&](size_t ink) { return static_cast<uint8_t>(inks[ink] * inks[3] / 255); };
  return {mix(0), mix(1), mix(2)};
}

class Decompressor {
 public:
  Decompressor() {
    codec_.err = jpeg_std_error(&failure_);
    failure_.error_exit = Failure::Leave;
    failure_.emit_message = Failure::Notice;
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() { jpeg_destroy_decompress(&codec_); }

  // Comes first, once. `content` must outlive the object.
  Result<Size> ReadHeader(std::string_view content) {
    TRY(Guard([&] {
      jpeg_create_decompress(&codec_);
      jpeg_mem_src(&codec_, reinterpret_cast<const unsigned char*>(content.data()), content.size());
      jpeg_read_header(&codec_, TRUE);
    }));
    return Size{static_cast<int>(codec_.image_width), static_cast<int>(codec_.image_height)};
  }

  Status ReadPixels(Image& picture) {
    const bool has_inks = codec_.out_color_space == JCS_CMYK;
    if (!has_inks) codec_.out_color_space = JCS_EXT_RGBA;
    TRY(Guard([&] { jpeg_start_decompress(&codec_); }));

    std::vector<JSAMPLE> row(codec_.output_width * kBytesPerPixel);
    for (int y = 0; y < picture.GetSize().height; ++y) {
      JSAMPLE* pixel = row.data();
      TRY(Guard([&] { jpeg_read_scanlines(&codec_, &pixel, 1); }));
      for (int x = 0; x < picture.GetSize().width; ++x, pixel += kBytesPerPixel) {
        picture.Set(x, y, has_inks ? FromInks(pixel) : Color{pixel[0], pixel[1], pixel[2]});
      }
    }
    return {};
  }

 private:
  // A failure jumps out of `calls`, which therefore must hold nothing that has a destructor.
  template <typename Calls>
  Status Guard(const Calls& calls) {
    if (setjmp(failure_.exit) != 0) return LastError();
    calls();
    return {};
  }

  Error LastError() {
    std::array<char, JMSG_LENGTH_MAX> message{};
    failure_.format_message(reinterpret_cast<j_common_ptr>(&codec_), message.data());
    return Errorf("invalid JPEG format: {}", message.data());
  }

  Failure failure_{};
  jpeg_decompress_struct codec_{};
};

}  // namespace

Result<Size> ReadJpegSize(std::string_view content) { return Decompressor().ReadHeader(content); }

Result<Image> DecodeJpeg(std::string_view content) {
  Decompressor decompressor;
  Image picture(TRY(decompressor.ReadHeader(content)));
  TRY(decompressor.ReadPixels(picture));
  return picture;
}

}  // namespace velmor::image
