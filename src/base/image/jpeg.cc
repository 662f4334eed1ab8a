// clang-format off
#include <cstdio>  // The library's header needs FILE to be declared first.
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <array>
#include <csetjmp>
#include <cstdlib>

#include "base/image/decode.h"
#include "base/image/decoders.h"
#include "base/image/encode.h"

namespace velmor::image {
namespace {

// One row buffer of this width serves both output formats of ReadPixels.
constexpr size_t kBytesPerPixel = 4;  // Both as RGBA and as CMYK.

// The library reports a failure by calling a function that must not return.
struct Failure : jpeg_error_mgr {
  // Jumps back to the setjmp of the Guard that is running, so library calls that can fail belong
  // inside a Guard. The cast holds because err points at the base of a Failure.
  static void Leave(j_common_ptr codec) {
    std::longjmp(static_cast<Failure*>(codec->err)->exit, 1);
  }

  // Left alone, the library would fill what is missing of a picture with grey.
  static void Notice(j_common_ptr codec, int /*level*/) {
    // Both codes mean that the data ended too early: at the end of the input, or at a marker amid
    // the coded data. Other warnings are passed over and decoding goes on.
    const int code = codec->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) Leave(codec);
  }

  // Set anew by each Guard, since a jump is valid only while the function that called setjmp is
  // still running.
  std::jmp_buf exit;
  bool too_many_scans = false;
};

// Told as the decoder reads on; ends a decode whose file has passed the bound of scans.
struct ScanBound : jpeg_progress_mgr {
  static void Check(j_common_ptr codec) {
    // The cast below is valid for decompressors only.
    if (codec->is_decompressor == 0) return;
    // A progressive file has its scans read in one go by jpeg_start_decompress, before the first
    // row comes out. A file with exactly kMaxJpegScans scans still passes.
    if (reinterpret_cast<j_decompress_ptr>(codec)->input_scan_number <= kMaxJpegScans) return;
    static_cast<Failure*>(codec->err)->too_many_scans = true;
    Failure::Leave(codec);
  }
};

Error FailureError(const Failure& failure, j_common_ptr codec) {
  // Tested first because this stop sets no message of the library's: msg_code would still hold
  // whatever was reported before.
  if (failure.too_many_scans) {
    return Errorf("invalid JPEG format: more than {} scans", kMaxJpegScans);
  }
  std::array<char, JMSG_LENGTH_MAX> message{};
  failure.format_message(codec, message.data());
  const std::string text = fmt::format("invalid JPEG format: {}", message.data());
  // A missing Huffman table gets a code of its own, so that callers can tell it from other
  // failures.
  if (failure.msg_code == JERR_NO_HUFF_TABLE) return Error(kErrNoHuffmanTable, text);
  return Error(text);
}

// Files hold the inks inverted: 255 is none.
Color FromInks(const JSAMPLE* inks) {
  // The product is an int, so it does not overflow a byte. An ink of 200 with a black of 128 gives
  // 25600 / 255 = 100; a black of 255 leaves the ink as it is, and 0 gives black.
  const auto mix = [&](size_t ink) { return static_cast<uint8_t>(inks[ink] * inks[3] / 255); };
  return {mix(0), mix(1), mix(2)};
}

// Serves one decode: ReadHeader, then ReadPixels into a picture of the size that ReadHeader gave.
class Decompressor {
 public:
  Decompressor() {
    codec_.err = jpeg_std_error(&failure_);
    // jpeg_std_error fills in every handler, so the replacements must follow it.
    failure_.error_exit = Failure::Leave;
    failure_.emit_message = Failure::Notice;
    scan_bound_.progress_monitor = ScanBound::Check;
  }
  // codec_ points at failure_ and scan_bound_ inside this object, so a copy would refer to the
  // handlers of another.
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  // codec_ starts zeroed, and the library skips a codec without a memory manager, so this also
  // holds when ReadHeader never ran.
  ~Decompressor() { jpeg_destroy_decompress(&codec_); }

  // Comes first, once. `content` must outlive the object.
  Result<Size> ReadHeader(std::string_view content) {
    TRY(Guard([&] {
      jpeg_create_decompress(&codec_);
      codec_.progress = &scan_bound_;  // Creating clears all but the error handler.
      jpeg_mem_src(&codec_, reinterpret_cast<const unsigned char*>(content.data()), content.size());
      // TRUE makes a file that holds only tables, and no picture, an error.
      jpeg_read_header(&codec_, TRUE);
    }));
    // The format stores each side in 16 bits, so the casts lose nothing.
    return Size{static_cast<int>(codec_.image_width), static_cast<int>(codec_.image_height)};
  }

  Status ReadPixels(Image& picture) {
    // Reading the header proposes CMYK for files of four components. The library does not convert
    // those to RGB, so FromInks does; the rest is requested as RGBA, an extension of
    // libjpeg-turbo.
    const bool has_inks = codec_.out_color_space == JCS_CMYK;
    if (!has_inks) codec_.out_color_space = JCS_EXT_RGBA;
    TRY(Guard([&] { jpeg_start_decompress(&codec_); }));

    // output_width is set by jpeg_start_decompress, so the buffer comes after it. It lives outside
    // the Guards, where a jump cannot skip its destructor.
    std::vector<JSAMPLE> row(codec_.output_width * kBytesPerPixel);
    for (int y = 0; y < picture.GetSize().height; ++y) {
      JSAMPLE* pixel = row.data();
      TRY(Guard([&] { jpeg_read_scanlines(&codec_, &pixel, 1); }));
      for (int x = 0; x < picture.GetSize().width; ++x, pixel += kBytesPerPixel) {
        // The fourth byte of RGBA is left unread: Color's default alpha makes the pixel opaque.
        picture.Set(x, y, has_inks ? FromInks(pixel) : Color{pixel[0], pixel[1], pixel[2]});
      }
    }
    return {};
  }

 private:
  // A failure jumps out of `calls`, which therefore must hold nothing that has a destructor.
  template <typename Calls>
  Status Guard(const Calls& calls) {
    // Gives 0 when called, and 1 when Leave has jumped back here.
    if (setjmp(failure_.exit) != 0) return LastError();
    calls();
    return {};
  }

  Error LastError() { return FailureError(failure_, reinterpret_cast<j_common_ptr>(&codec_)); }

  Failure failure_{};
  ScanBound scan_bound_{};
  jpeg_decompress_struct codec_{};
};

class Compressor {
 public:
  Compressor() {
    codec_.err = jpeg_std_error(&failure_);
    // Only the fatal handler is replaced; warnings keep the library's own handling.
    failure_.error_exit = Failure::Leave;
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    jpeg_destroy_compress(&codec_);
    std::free(buffer_);  // NOLINT(cppcoreguidelines-no-malloc): the library allocates it so.
  }

  Result<std::string> Write(const Image& picture, int quality) {
    const Size size = picture.GetSize();
    TRY(Guard([&] {
      jpeg_create_compress(&codec_);
      // buffer_ is still null, which tells the library to allocate the output itself.
      jpeg_mem_dest(&codec_, &buffer_, &length_);
      codec_.image_width = static_cast<JDIMENSION>(size.width);
      codec_.image_height = static_cast<JDIMENSION>(size.height);
      codec_.input_components = 3;
      codec_.in_color_space = JCS_RGB;
      // The defaults depend on the colour space set above, and the quality then scales the tables
      // that they install.
      jpeg_set_defaults(&codec_);
      jpeg_set_quality(&codec_, quality, TRUE);
      jpeg_start_compress(&codec_, TRUE);
    }));
    std::vector<JSAMPLE> row(static_cast<size_t>(size.width) * 3);
    const Color* pixel = picture.Pixels().data();
    for (int y = 0; y < size.height; ++y) {
      for (size_t x = 0; x < static_cast<size_t>(size.width); ++x, ++pixel) {
        // Alpha is dropped, so a transparent pixel is written with whatever colour it holds. Pixel
        // 2 fills bytes 6 to 8.
        row[3 * x] = pixel->red;
        row[3 * x + 1] = pixel->green;
        row[3 * x + 2] = pixel->blue;
      }
      JSAMPLE* line = row.data();
      TRY(Guard([&] { jpeg_write_scanlines(&codec_, &line, 1); }));
    }
    // Finishing writes out the rest and sets buffer_ and length_ to the whole file, so they are
    // read only after it.
    TRY(Guard([&] { jpeg_finish_compress(&codec_); }));
    return std::string(reinterpret_cast<const char*>(buffer_), length_);
  }

 private:
  template <typename Calls>
  Status Guard(const Calls& calls) {
    if (setjmp(failure_.exit) != 0) {
      return FailureError(failure_, reinterpret_cast<j_common_ptr>(&codec_));
    }
    calls();
    return {};
  }

  Failure failure_{};
  jpeg_compress_struct codec_{};
  unsigned char* buffer_ = nullptr;
  unsigned long length_ = 0;  // NOLINT(google-runtime-int): the library's type.
};

}  // namespace

Result<Size> ReadJpegSize(std::string_view content) { return Decompressor().ReadHeader(content); }

Result<Image> DecodeJpeg(std::string_view content) {
  Decompressor decompressor;
  Image picture(TRY(decompressor.ReadHeader(content)));
  TRY(decompressor.ReadPixels(picture));
  return picture;
}

Result<std::string> EncodeJpeg(const Image& picture, int quality) {
  // Refused here, since the library's own refusal would be worded as an invalid JPEG format.
  if (picture.GetSize().Area() == 0) return Error("jpeg: empty image");
  return Compressor().Write(picture, quality);
}

}  // namespace velmor::image
