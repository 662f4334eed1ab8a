#include "base/image/decode.h"

#include <fmt/format.h>

#include <optional>

#include "base/bytes.h"
#include "base/image/encode.h"
#include "base/image/format.h"
#include "base/image/jpeg_testing.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor::image {
namespace {

constexpr Color kRed{255, 0, 0};
constexpr Color kBlue{0, 0, 255};

struct Bitmap {
  int32_t width = 1;
  int32_t height = 2;
  uint16_t depth = 24;
  uint32_t compression = 0;
  uint32_t info_size = 40;
  uint32_t palette_size = 0;
  std::string_view tables;  // Masks or a palette, as a dump.
  std::string_view pixels;
};

std::string Encode(const Bitmap& bitmap) {
  const std::string tables = BytesFromDump(bitmap.tables);
  ByteWriter file(ByteOrder::kLittle);
  file.Bytes("BM").Zeros(8).Uint(54 + tables.size(), 4).Uint32(bitmap.info_size);
  file.Uint32(static_cast<uint32_t>(bitmap.width)).Uint32(static_cast<uint32_t>(bitmap.height));
  file.Uint16(1).Uint16(bitmap.depth).Uint32(bitmap.compression).Zeros(12);
  file.Uint32(bitmap.palette_size).Zeros(4);
  return file.Bytes(tables).Bytes(BytesFromDump(bitmap.pixels)).Take();
}

TEST(DecodeTest, ReadsEveryLayoutOfBmp) {
  constexpr std::string_view kPalette = "FF000000 0000FF00";
  const Bitmap red_above_blue[] = {
      {.pixels = "FF0000 00  0000FF 00"},
      {.height = -2, .pixels = "0000FF 00  FF0000 00"},
      {.depth = 32, .pixels = "FF000000 0000FF00"},
      {.depth = 16, .pixels = "1F00 0000  007C 0000"},
      {.depth = 16,
       .compression = 3,
       .tables = "00F80000 E0070000 1F000000",
       .pixels = "1F00 0000  00F8 0000"},
      {.depth = 1, .tables = kPalette, .pixels = "00000000 80000000"},
      {.depth = 4, .palette_size = 2, .tables = kPalette, .pixels = "00000000 10000000"},
  };
  for (const Bitmap& bitmap : red_above_blue) {
    EXPECT_EQ(MUST(Decode(Encode(bitmap))).Pixels(), (std::vector{kRed, kBlue})) << bitmap.pixels;
  }

  const Bitmap translucent{.height = 1,
                           .depth = 32,
                           .compression = 3,
                           .info_size = 56,
                           .tables = "0000FF00 00FF0000 FF000000 000000FF",
                           .pixels = "03020180"};
  EXPECT_EQ(MUST(Decode(Encode(translucent))).Pixels().front(), (Color{1, 2, 3, 128}));
}

TEST(DecodeTest, RefusesWhatIsDamagedOrOnlyClaimsToBeLarge) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"GIF89a", "image: unknown format"},
      {"BM", "bmp: unexpected EOF"},
      {Encode({.width = 8000, .height = 8000}), "bmp: unexpected EOF"},
      {Encode({.width = 1 << 30, .height = 3}), "image: 1073741824x3 is too large"},
      {Encode({.width = -1}), "bmp: unsupported BMP image"},
      {Encode({.depth = 8, .compression = 1}), "bmp: unsupported BMP image"},
      {Encode({.depth = 8, .palette_size = 1, .tables = "00000000", .pixels = "01000000 01000000"}),
       "bmp: invalid palette index"},
      {"\xFF\xD8\xFF", "invalid JPEG format: Premature end of JPEG file"},
  };
  for (const auto& [content, error] : cases) EXPECT_EQ(ErrorText(Decode(content)), error);

  EXPECT_EQ(MUST(ReadSize(Encode({.width = 8000, .height = -9}))), (Size{8000, 9}));
}

// The pixels of every picture held count, copies among them, and those of each decode under way.
TEST(DecodeTest, RefusesAPictureForWhichThePicturesHeldLeaveNoRoom) {
  const std::string zeros = Repeat("00 ", 10 * 32);  // Ten rows of ten, padded to four bytes.
  const std::string ten_by_ten = Encode({.width = 10, .height = 10, .pixels = zeros});
  std::optional<PixelCount> others(kMaxPixelsAtOnce - PixelCount::Held() - 150);

  const Image decoded = MUST(Decode(ten_by_ten));
  const Result<Image> refused = Decode(ten_by_ten);
  EXPECT_TRUE(refused.Is(kErrTooManyPixels));
  EXPECT_EQ(ErrorText(refused),
            fmt::format("image: 10x10 would pass the {} pixels that pictures may hold at once",
                        kMaxPixelsAtOnce));
  const Image copy = decoded;  // Leaves no room even for a picture of 49 pixels.
  EXPECT_TRUE(Decode(Encode({.width = 7, .height = 7, .pixels = zeros})).Is(kErrTooManyPixels));

  others.reset();
  EXPECT_OK(Decode(ten_by_ten));
}

// A library that decodes a picture of its own counts it as Decode() counts its decodes, at the
// bytes of each pixel that it takes.
TEST(DecodeTest, AReservationForAnotherDecoderCountsItsBytesWithThePicturesHeld) {
  const std::string zeros = Repeat("00 ", 10 * 32);
  const std::string ten_by_ten = Encode({.width = 10, .height = 10, .pixels = zeros});
  EXPECT_EQ(ErrorText(DecodeReservation::Take(Encode({.width = 1 << 30, .height = 3}), 4)),
            "image: 1073741824x3 is too large");
  EXPECT_EQ(ErrorText(DecodeReservation::Take("BM", 4)), "bmp: unexpected EOF");
  EXPECT_OK(DecodeReservation::Take("RIFF1234WEBPVP8, the library's own to take", 4));

  std::optional<PixelCount> others(kMaxPixelsAtOnce - PixelCount::Held() - 400);
  {
    // 100 pixels of 16 bytes are 400 of the count, which leave none for a decode of its own.
    const DecodeReservation reserved = MUST(DecodeReservation::Take(ten_by_ten, 16));
    EXPECT_TRUE(Decode(Encode({.width = 1, .height = 1, .pixels = zeros})).Is(kErrTooManyPixels));
    EXPECT_TRUE(DecodeReservation::Take(ten_by_ten, 1).Is(kErrTooManyPixels));
  }
  EXPECT_TRUE(DecodeReservation::Take(ten_by_ten, 17).Is(kErrTooManyPixels));
  EXPECT_OK(Decode(ten_by_ten));
  others.reset();
}

// A GIF file of a frame, or of a screen, of `width` by `height`, as its header declares it.
std::string GifHead(uint16_t width, uint16_t height, int frames = 1, uint16_t screen = 1) {
  const auto little = [](uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  };
  std::string made = "GIF89a" + little(frames == 0 ? width : screen) +
                     little(frames == 0 ? height : screen) + std::string("\x80\0\0", 3) +
                     std::string(6, '\0');
  made += std::string("\x21\xF9\x04\0\0\0\0\0", 8);  // An extension, to be stepped over.
  for (int frame = 0; frame < frames; ++frame) {
    made += "\x2C" + std::string(4, '\0') + little(width) + little(height) + '\0';
    made += std::string("\x02\x02\x44\x01\0", 5);
  }
  return made + '\x3B';
}

// GIF files are decoded only by other libraries, which make a picture of the whole screen: a file
// of a few bytes may declare a screen or a frame of any size, and a frame count of any length.
TEST(DecodeTest, AReservationCountsEachFrameOfAGif) {
  EXPECT_EQ(ErrorText(DecodeReservation::Take(GifHead(9000, 9000, 0), 4)),
            "image: 9000x9000 is too large");
  EXPECT_EQ(ErrorText(DecodeReservation::Take(GifHead(9000, 9000), 4)),
            "image: 9000x9000 is too large");
  EXPECT_TRUE(DecodeReservation::Take(GifHead(2000, 2000, 40), 1).Is(kErrTooManyPixels));
  EXPECT_TRUE(DecodeReservation::Take(GifHead(6000, 6000), 15).Is(kErrTooManyPixels));
  EXPECT_EQ(ErrorText(DecodeReservation::Take("GIF89a\x01", 4)), "gif: unexpected EOF");

  std::optional<PixelCount> others(kMaxPixelsAtOnce - PixelCount::Held() - 400);
  {
    // Four frames of 10 by 10 pixels, or a screen of that size, at 4 bytes each.
    const DecodeReservation reserved = MUST(DecodeReservation::Take(GifHead(10, 10, 4), 4));
    EXPECT_TRUE(DecodeReservation::Take(GifHead(1, 1, 0), 4).Is(kErrTooManyPixels));
  }
  EXPECT_OK(DecodeReservation::Take(GifHead(10, 10, 0), 16));
  EXPECT_TRUE(DecodeReservation::Take(GifHead(10, 10, 5), 4).Is(kErrTooManyPixels));
  others.reset();
}

TEST(FormatTest, GoesByTheFirstBytes) {
  EXPECT_EQ(UsualExtension("\xFF\xD8\xFF\xE0"), ".jpg");
  EXPECT_EQ(UsualExtension("RIFF1234WEBPVP8"), ".webp");
  EXPECT_EQ(UsualExtension("RIFF1234WAVE"), "");
  EXPECT_EQ(UsualExtension("B"), "");
}

TEST(FormatTest, TellsAWholeJpegFromOneCutShort) {
  const Image grey(Size{64, 48});
  const std::string baseline = MUST(EncodeJpeg(grey));
  const std::string progressive = ProgressiveJpeg(64, 48);
  for (const std::string& jpeg : {baseline, progressive, StripHuffmanTables(baseline)}) {
    EXPECT_TRUE(IsWholeJpeg(jpeg));
    EXPECT_TRUE(IsWholeJpeg(jpeg + std::string(100, '\0'))) << "padded as cameras pad";
    for (const size_t cut : {jpeg.size() - 1, jpeg.size() - 2, jpeg.size() / 2, size_t{20}}) {
      EXPECT_FALSE(IsWholeJpeg(jpeg.substr(0, cut))) << cut << " of " << jpeg.size();
    }
  }
  for (const std::string_view other :
       {"", "\xFF\xD8", "\xFF\xD8\xFF\xD9", "GIF89a", "\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9"}) {
    EXPECT_FALSE(IsWholeJpeg(other)) << other.size();
  }
}

}  // namespace
}  // namespace velmor::image
