/*
 * Finds the picture size in a sequence parameter set by walking its bit fields in order. Both size
 * functions check the NAL type, strip the emulation prevention bytes and read through BitReader,
 * which turns a read past the end into kErrBadParameterSet. Many fields vary in length or depend
 * on earlier ones, so even unneeded ones must be parsed to reach the size. Cropping is then
 * subtracted and Checked() judges what remains.
 */
#include "base/video/parameter_sets.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace velmor::video {
namespace {

constexpr ErrorKind kErrBadParameterSet{"bad sequence parameter set"};

// The largest picture side that either standard's levels allow is 16888; more is a broken set.
constexpr uint32_t kMaxSide = 16888;
constexpr int32_t kMinScaleStep = -128;
constexpr int32_t kMaxScaleStep = 127;

// Exp-Golomb codes over the bit reader of base.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : reader_(bytes, ByteOrder::kBig) {}

  Result<uint32_t> Bits(int count) {
    const auto value = static_cast<uint32_t>(reader_.Bits(count));
    if (!reader_.Check()) return kErrBadParameterSet;
    return value;
  }

  Status Skip(int count) {
    reader_.SkipBits(count);
    if (!reader_.Check()) return kErrBadParameterSet;
    return {};
  }

  // Counts n zero bits up to the first one bit, then adds the next n bits to 2^n - 1: 00101 has n
  // = 2 and gives 3 + 1 = 4.
  Result<uint32_t> Unsigned() {
    int zeros = 0;
    while (TRY(Bits(1)) == 0) {
      // With at most 31 zeros the largest value is 2^32 - 2, so callers can add 1 without wrapping
      // around.
      if (++zeros > 31) return kErrBadParameterSet;
    }
    if (zeros == 0) return 0u;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + TRY(Bits(zeros)));
  }

  // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
  Result<int32_t> Signed() {
    const uint32_t code = TRY(Unsigned());
    const auto magnitude = static_cast<int32_t>((code + 1) / 2);
    return code % 2 == 1 ? magnitude : -magnitude;
  }

 private:
  ByteReader reader_;
};

// The values are dropped, but they must be computed: once next is 0 the list has no further steps
// in the stream, and reading more would shift every later field.
Status SkipScalingList(BitReader& bits, int size) {
  int last = 8;
  int next = 8;
  for (int i = 0; i < size; ++i) {
    if (next != 0) {
      // A step of a scaling list lies within one byte's signed range.
      const int32_t delta = TRY(bits.Signed());
      if (delta < kMinScaleStep || delta > kMaxScaleStep) return kErrBadParameterSet;
      // Adding 256 keeps the sum positive before the modulo; last = 8 with a step of -8 gives 256
      // % 256 = 0, which ends the steps.
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return {};
}

// An H.265 set can code a side of 0, and a field-coded H.264 height can still be 1055 * 32 = 33760
// here, so both ends are tested after cropping.
Result<PictureSize> Checked(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return kErrBadParameterSet;
  }
  return PictureSize{static_cast<int>(width), static_cast<int>(height)};
}

Status SkipH265ProfileTierLevel(BitReader& bits, uint32_t sub_layers) {
  TRY(bits.Skip(2 + 1 + 5 + 32 + 4 + 43 + 1 + 8));  // General profile, tier and level.
  // The flags of all sub-layers come before the data of the first, so they are collected before
  // anything is skipped.
  std::vector<std::pair<bool, bool>> present(sub_layers);
  for (auto& [profile, level] : present) {
    profile = TRY(bits.Bits(1)) == 1;
    level = TRY(bits.Bits(1)) == 1;
  }
  // Pads the flags to eight pairs: two sub-layers use 4 bits and leave 12 to skip. The caller's
  // limit of 6 keeps the subtraction from wrapping.
  if (sub_layers > 0) TRY(bits.Skip(2 * static_cast<int>(8 - sub_layers)));
  for (const auto& [profile, level] : present) {
    if (profile) TRY(bits.Skip(88));
    if (level) TRY(bits.Skip(8));
  }
  return {};
}

}  // namespace

std::string RemoveEmulationPrevention(std::string_view unit) {
  std::string payload;
  payload.reserve(unit.size());
  int zeros = 0;
  for (const char character : unit) {
    if (zeros >= 2 && character == 3) {
      // Restarting the count keeps a real 3 that follows a removed one: 00 00 03 03 becomes 00 00
      // 03.
      zeros = 0;
      continue;
    }
    zeros = character == 0 ? zeros + 1 : 0;
    payload += character;
  }
  return payload;
}

Result<PictureSize> H264PictureSize(std::string_view sps) {
  if (sps.size() < 4 || (sps[0] & 0x1F) != 7) return kErrBadParameterSet;
  const std::string payload = RemoveEmulationPrevention(sps.substr(1));
  BitReader bits(payload);
  const uint32_t profile = TRY(bits.Bits(8));
  TRY(bits.Skip(16));    // Constraint flags and level.
  TRY(bits.Unsigned());  // seq_parameter_set_id
  uint32_t chroma_format = 1;
  bool separate_planes = false;
  // These profiles carry extra chroma, bit depth and scaling fields; for the rest, chroma_format
  // stays 1, which is 4:2:0.
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      chroma_format = TRY(bits.Unsigned());
      if (chroma_format > 3) return kErrBadParameterSet;
      if (chroma_format == 3) separate_planes = TRY(bits.Bits(1)) == 1;
      TRY(bits.Unsigned());  // Luma bit depth.
      TRY(bits.Unsigned());  // Chroma bit depth.
      TRY(bits.Skip(1));     // Transform bypass.
      if (TRY(bits.Bits(1)) == 1) {
        const int lists = chroma_format == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          // The first six lists are 4x4 with 16 entries, the others 8x8 with 64.
          if (TRY(bits.Bits(1)) == 1) TRY(SkipScalingList(bits, i < 6 ? 16 : 64));
        }
      }
      break;
    }
    default:
      break;
  }
  TRY(bits.Unsigned());  // log2_max_frame_num_minus4
  const uint32_t order_type = TRY(bits.Unsigned());
  if (order_type == 0) {
    TRY(bits.Unsigned());
  } else if (order_type == 1) {
    TRY(bits.Skip(1));
    TRY(bits.Signed());
    TRY(bits.Signed());
    const uint32_t cycle = TRY(bits.Unsigned());
    if (cycle > 255) return kErrBadParameterSet;
    for (uint32_t i = 0; i < cycle; ++i) TRY(bits.Signed());
  } else if (order_type != 2) {
    return kErrBadParameterSet;
  }
  TRY(bits.Unsigned());  // max_num_ref_frames
  TRY(bits.Skip(1));
  const uint32_t width_in_macroblocks = TRY(bits.Unsigned()) + 1;
  const uint32_t height_in_map_units = TRY(bits.Unsigned()) + 1;
  const bool frames_only = TRY(bits.Bits(1)) == 1;
  if (!frames_only) TRY(bits.Skip(1));
  TRY(bits.Skip(1));  // direct_8x8_inference_flag
  // Tested before multiplying, so that the products below cannot overflow.
  if (width_in_macroblocks > kMaxSide / 16 || height_in_map_units > kMaxSide / 16) {
    return kErrBadParameterSet;
  }
  uint32_t width = width_in_macroblocks * 16;
  // Without frames_only a map unit spans two macroblock rows, which doubles the height and also
  // the vertical crop step.
  uint32_t height = height_in_map_units * 16 * (frames_only ? 1 : 2);
  if (TRY(bits.Bits(1)) == 1) {
    const uint32_t left = TRY(bits.Unsigned()), right = TRY(bits.Unsigned());
    const uint32_t top = TRY(bits.Unsigned()), bottom = TRY(bits.Unsigned());
    const uint32_t array_type = separate_planes ? 0 : chroma_format;
    const uint32_t crop_x = array_type == 0 ? 1 : (array_type == 3 ? 1 : 2);
    // Crop offsets count chroma samples: in 4:2:0 with frames_only the step is 2, so 68 rows of
    // macroblocks and a bottom offset of 4 give 1088 - 8 = 1080.
    const uint32_t crop_y =
        (array_type == 0 ? 1 : (array_type == 1 ? 2 : 1)) * (frames_only ? 1 : 2);
    // Two offsets near 2^32 would wrap in 32 bits and pass the test below, hence 64.
    const uint64_t crop_width = uint64_t{crop_x} * (uint64_t{left} + right);
    const uint64_t crop_height = uint64_t{crop_y} * (uint64_t{top} + bottom);
    if (crop_width >= width || crop_height >= height) return kErrBadParameterSet;
    width -= static_cast<uint32_t>(crop_width);
    height -= static_cast<uint32_t>(crop_height);
  }
  return Checked(width, height);
}

Result<PictureSize> H265PictureSize(std::string_view sps) {
  // The type sits above the lowest bit of the first byte, as 0x42 >> 1 = 33, and the header takes
  // two bytes, not one as in H.264.
  if (sps.size() < 4 || ((sps[0] >> 1) & 0x3F) != 33) return kErrBadParameterSet;
  const std::string payload = RemoveEmulationPrevention(sps.substr(2));
  BitReader bits(payload);
  TRY(bits.Skip(4));  // sps_video_parameter_set_id
  const uint32_t sub_layers = TRY(bits.Bits(3));
  if (sub_layers > 6) return kErrBadParameterSet;
  TRY(bits.Skip(1));
  TRY(SkipH265ProfileTierLevel(bits, sub_layers));
  TRY(bits.Unsigned());  // sps_seq_parameter_set_id
  const uint32_t chroma_format = TRY(bits.Unsigned());
  if (chroma_format > 3) return kErrBadParameterSet;
  if (chroma_format == 3) TRY(bits.Skip(1));
  // H.265 codes the sides directly in luma samples, with no macroblock factor.
  uint32_t width = TRY(bits.Unsigned());
  uint32_t height = TRY(bits.Unsigned());
  if (width > kMaxSide || height > kMaxSide) return kErrBadParameterSet;
  if (TRY(bits.Bits(1)) == 1) {
    // 4:2:0 halves both chroma sides, 4:2:2 just the width, so the crop steps differ by direction.
    const uint32_t sub_width = chroma_format == 1 || chroma_format == 2 ? 2 : 1;
    const uint32_t sub_height = chroma_format == 1 ? 2 : 1;
    const uint64_t left = TRY(bits.Unsigned()), right = TRY(bits.Unsigned());
    const uint64_t top = TRY(bits.Unsigned()), bottom = TRY(bits.Unsigned());
    const uint64_t crop_width = sub_width * (left + right);
    const uint64_t crop_height = sub_height * (top + bottom);
    if (crop_width >= width || crop_height >= height) return kErrBadParameterSet;
    width -= static_cast<uint32_t>(crop_width);
    height -= static_cast<uint32_t>(crop_height);
  }
  return Checked(width, height);
}

}  // namespace velmor::video
