#include "base/video/parameter_sets.h"

#include "base/encoding.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

std::string Hex(std::string_view text) { return MUST(DecodeHex(text)); }

TEST(ParameterSetsTest, ReadsThePictureSizeOfRealEncoders) {
  const struct {
    std::string_view sps;
    bool h265;
    PictureSize size;
  } cases[] = {
      // 4:4:4 High with 240 rows, 4:2:0 Baseline cropped from 1088 rows, and two H.265 sets.
      {"67f4000c919b28283f6022000003000200000300281e28532c", false, {320, 240}},
      {"6742c028d900780227e5c044000003000400000300503c60c920", false, {1920, 1080}},
      {"4201010408000003009e0800000300007890007810021cb2cacd24995e02dc08080010000003001000000300a"
       "080",
       true,
       {1920, 1080}},
      {"42010101600000030090000003000003005da00280802d165959a4932bc05a020000030002000003001410",
       true,
       {1280, 720}},
  };
  for (const auto& [sps, h265, size] : cases) {
    const std::string unit = Hex(sps);
    EXPECT_EQ(MUST(h265 ? H265PictureSize(unit) : H264PictureSize(unit)), size) << sps;
  }
}

TEST(ParameterSetsTest, RefusesBrokenSets) {
  const std::string good = Hex("6742c028d900780227e5c044000003000400000300503c60c920");
  for (size_t length = 0; length < 10; ++length) {
    EXPECT_FALSE(H264PictureSize(good.substr(0, length))) << length;
  }
  EXPECT_FALSE(H264PictureSize(Hex("68ebe3c44844")));  // A picture parameter set.
  EXPECT_FALSE(H265PictureSize(good));
  // Exp-Golomb codes of 32 zero bits and more.
  EXPECT_FALSE(H264PictureSize(Hex("6742c028") + std::string(40, '\0')));
  // A High profile set whose scaling list steps far beyond a byte's range.
  EXPECT_FALSE(
      H264PictureSize(Hex("078bfbfdffff0f00000000ffffff9affff") + std::string(17, '\x98')));
}

TEST(ParameterSetsTest, RemovesEmulationPrevention) {
  EXPECT_EQ(RemoveEmulationPrevention(Hex("0000030100000300")), Hex("000001000000"));
  EXPECT_EQ(RemoveEmulationPrevention(Hex("00030003")), Hex("00030003"));
}

}  // namespace
}  // namespace velmor::video
