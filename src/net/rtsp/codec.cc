/*
 * Builds the codec records for the tracks of a session. Picture sizes come from the sequence
 * parameter set, AAC's rate and channels from its configuration bytes, and the rest from fixed
 * values. Bad input gives an error and no half-filled record, so a caller can keep its old one.
 */
#include "net/rtsp/codec.h"

#include <array>

#include "base/video/parameter_sets.h"

namespace velmor::rtsp {
namespace {

// The position is the 4-bit index in the configuration, so the order is fixed. 13 and 14 are
// refused, and 15 announces an explicit rate.
constexpr std::array<int, 13> kAacSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kAacFrameSamples = 1024;

}  // namespace

Result<CodecData> H264Codec(std::string sps, std::string pps) {
  const video::PictureSize size = TRY(video::H264PictureSize(sps));
  // Only the type is checked: 0x68 & 0x1F is 8.
  if (pps.empty() || (pps[0] & 0x1F) != 8) return Error("bad picture parameter set");
  return CodecData{.type = CodecType::kH264,
                   .width = size.width,
                   .height = size.height,
                   .sps = std::move(sps),
                   .pps = std::move(pps)};
}

Result<CodecData> H265Codec(std::string vps, std::string sps, std::string pps) {
  const video::PictureSize size = TRY(video::H265PictureSize(sps));
  // H.265 has a two-byte header with the type in bits 1 to 6: 0x40 >> 1 is 32.
  if (vps.size() < 2 || ((vps[0] >> 1) & 0x3F) != 32) return Error("bad video parameter set");
  if (pps.size() < 2 || ((pps[0] >> 1) & 0x3F) != 34) return Error("bad picture parameter set");
  return CodecData{.type = CodecType::kH265,
                   .width = size.width,
                   .height = size.height,
                   .vps = std::move(vps),
                   .sps = std::move(sps),
                   .pps = std::move(pps)};
}

Result<CodecData> AacCodec(std::string config) {
  if (config.size() < 2) return Error("AAC configuration too short");
  const auto byte = [&config](size_t index) { return static_cast<uint8_t>(config[index]); };
  // The bytes 0x12 0x10 give type 2, rate index 4 (44100 Hz) and 2 channels.
  const int object_type = byte(0) >> 3;
  const int rate_index = (byte(0) & 0x07) << 1 | byte(1) >> 7;
  int channels = (byte(1) >> 3) & 0x0F;
  int sample_rate = 0;
  if (object_type == 0 || object_type == 31) return Error("unsupported AAC object type");
  if (rate_index == 15) {
    // An explicit 24-bit rate follows, and the channels after it.
    if (config.size() < 5) return Error("AAC configuration too short");
    // 7 + 8 + 8 + 1 bits make up the 24.
    sample_rate = (byte(1) & 0x7F) << 17 | byte(2) << 9 | byte(3) << 1 | byte(4) >> 7;
    channels = (byte(4) >> 3) & 0x0F;
  } else if (rate_index < static_cast<int>(kAacSampleRates.size())) {
    sample_rate = kAacSampleRates[rate_index];
  } else {
    return Error("bad AAC sample rate");
  }
  // Only an explicit rate can be 0, and the duration below divides by it.
  if (sample_rate == 0) return Error("bad AAC sample rate");
  return CodecData{.type = CodecType::kAac,
                   .sample_rate = sample_rate,
                   .channels = channels,
                   .config = std::move(config),
                   .packet_duration = Duration(1s) * kAacFrameSamples / sample_rate};
}

CodecData JpegCodec() { return CodecData{.type = CodecType::kJpeg}; }

CodecData OpusCodec(int sample_rate, int channels) {
  return CodecData{.type = CodecType::kOpus,
                   .sample_rate = sample_rate,
                   .channels = channels == 2 ? 2 : 1,
                   .packet_duration = 20ms};
}

// The packet duration stays 0, since it depends on each payload's size.
CodecData PcmCodec(CodecType type) {
  return CodecData{.type = type, .sample_rate = 8000, .channels = 1};
}

bool IsAdtsFrame(std::string_view frame) {
  // The mask drops the version and checksum bits, so 0xF1 and 0xF9 both pass.
  return frame.size() >= 7 && static_cast<uint8_t>(frame[0]) == 0xFF &&
         (static_cast<uint8_t>(frame[1]) & 0xF6) == 0xF0;
}

}  // namespace velmor::rtsp
