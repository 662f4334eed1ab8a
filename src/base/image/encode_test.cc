/*
 * Checks decoding against fixed PNG files and against what the encoders write, then two special
 * kinds of JPEG: one stripped of its Huffman tables and one with too many scans. The JPEG cases
 * are derived from files made during the test, so their expectations are relative to those files.
 */
#include "base/image/encode.h"

#include "base/bytes.h"
#include "base/clock.h"
#include "base/image/decode.h"
#include "base/image/jpeg_tables.h"
#include "base/image/jpeg_testing.h"
#include "support/expect.h"

namespace velmor::image {
namespace {

constexpr Color kRed{255, 0, 0};
constexpr Color kBlue{0, 0, 255};

// Red above blue, as a palette, in 16 bits for each channel, and with alpha.
constexpr std::string_view kPalettePng =
    "89504e470d0a1a0a0000000d4948445200000001000000020803000000ae5f461500000006504c5445ff0000000"
    "0ff6ca1fd8e0000000c49444154789c63606060040000050002f54d41ce0000000049454e44ae426082";
constexpr std::string_view kDeepPng =
    "89504e470d0a1a0a0000000d49484452000000010000000210020000004673fd330000001049444154789c63f8f"
    "f9f0106feff07001bf203fd05f050d90000000049454e44ae426082";
constexpr std::string_view kAlphaPng =
    "89504e470d0a1a0a0000000d49484452000000010000000208060000009981b6270000001249444154789c63f8c"
    "fc0d0c0c0c0f0ff3f000efe037e533ec6670000000049454e44ae426082";

TEST(PngTest, ReadsPalettesDeepChannelsAndAlpha) {
  EXPECT_EQ(MUST(Decode(BytesFromDump(kPalettePng))).Pixels(), (std::vector{kRed, kBlue}));
  EXPECT_EQ(MUST(Decode(BytesFromDump(kDeepPng))).Pixels(), (std::vector{kRed, kBlue}));
  EXPECT_EQ(MUST(Decode(BytesFromDump(kAlphaPng))).Pixels(),
            (std::vector{Color{255, 0, 0, 128}, kBlue}));
  EXPECT_EQ(MUST(ReadSize(BytesFromDump(kAlphaPng))), (Size{1, 2}));

  // The signature survives the cut, so the file still goes to the PNG decoder. Only the start of
  // the message is compared, which leaves the wording of the reason free.
  const std::string cut = BytesFromDump(kPalettePng).substr(0, 60);
  EXPECT_TRUE(ErrorText(Decode(cut)).starts_with("invalid PNG format: ")) << ErrorText(Decode(cut));
}

TEST(EncodeTest, PicturesSurviveTheirFormats) {
  // Red is opaque and blue has an alpha of 10, which PNG must keep and JPEG must lose. JPEG also
  // changes colours slightly, hence bounds for it where PNG is compared exactly.
  Image picture({16, 8});
  for (int x = 0; x < 16; ++x) {
    for (int y = 0; y < 8; ++y) picture.Set(x, y, x < 8 ? kRed : Color{0, 0, 255, 10});
  }
  EXPECT_EQ(MUST(Decode(MUST(EncodePng(picture)))).Pixels(), picture.Pixels());

  const Image decoded = MUST(Decode(MUST(EncodeJpeg(picture, 95))));
  ASSERT_EQ(decoded.GetSize(), (Size{16, 8}));
  const Color left = decoded.Pixels()[0];
  EXPECT_GT(left.red, 240);
  EXPECT_LT(left.blue, 16);
  EXPECT_EQ(decoded.Pixels()[15].alpha, kOpaque);  // JPEG has none.
  EXPECT_LT(MUST(EncodeJpeg(picture, 10)).size(), MUST(EncodeJpeg(picture, 95)).size());
  EXPECT_FALSE(EncodeJpeg(Image({0, 0})).has_value());
}

TEST(EncodeTest, AFrameWithoutHuffmanTablesIsToldApart) {
  Image picture({8, 8});
  const std::string jpeg = MUST(EncodeJpeg(picture));
  const std::string stripped = StripHuffmanTables(jpeg);
  // Makes sure that something was removed; otherwise the decode below would prove nothing.
  ASSERT_LT(stripped.size(), jpeg.size());
  const Result<Image> decoded = Decode(stripped);
  // The library may fill in the tables itself; when it does not, the failure says why.
  if (!decoded) {
    EXPECT_TRUE(decoded.Is(kErrNoHuffmanTable)) << decoded.error().Text();
  }

  const std::string segment = StandardHuffmanSegment();
  // Two bytes of length, four tables with 17 bytes of class and counts each, and 12 + 12 + 162 +
  // 162 values: 2 + 68 + 348 = 418. That is 0x01A2, the length at the segment's start, which
  // counts itself but not a marker.
  EXPECT_EQ(segment.size(), 418u);
  EXPECT_EQ(segment.substr(0, 3), BytesFromDump("01A2 00"));
}

TEST(EncodeTest, AProgressiveJpegHasABoundOfScans) {
  const std::string plain = ProgressiveJpeg(64, 64);
  EXPECT_EQ(MUST(Decode(plain)).GetSize(), (Size{64, 64}));
  int scans = 0;
  // Scan data cannot add false matches, since JPEG puts a zero after each 0xFF byte of data.
  for (size_t at = plain.find("\xFF\xDA"); at != std::string::npos;
       at = plain.find("\xFF\xDA", at + 2)) {
    ++scans;
  }
  ASSERT_GT(scans, 1);
  // The last argument adds scans to those of the plain file. If that has 10, then 246 more reach
  // the limit of 256 and pass, and 247 do not.
  EXPECT_OK(Decode(ProgressiveJpeg(64, 64, kMaxJpegScans - scans)));
  const Result<Image> refused = Decode(ProgressiveJpeg(64, 64, kMaxJpegScans - scans + 1));
  EXPECT_EQ(ErrorText(refused),
            fmt::format("invalid JPEG format: more than {} scans", kMaxJpegScans));

  // What would cost minutes ends soon.
  const Duration started = Clock::System().Elapsed();
  // The bound has to stop the decoder while it goes through the scans; a count made after decoding
  // them would come too late for the time limit.
  EXPECT_FALSE(Decode(ProgressiveJpeg(1024, 1024, 50000)).has_value());
  EXPECT_LT(Clock::System().Elapsed() - started, 5s);
}

}  // namespace
}  // namespace velmor::image
