// Codec records: what a media stream carries and what a decoder or writer needs to know of it.

#pragma once

#include <string>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "net/rtsp/sdp.h"

namespace velmor::rtsp {

struct CodecData {
  bool IsVideo() const {
    return type == CodecType::kH264 || type == CodecType::kH265 || type == CodecType::kJpeg;
  }

  CodecType type = CodecType::kNone;

  // Video. The size is 0 where the record lacks its parameter sets, and always for JPEG, whose
  // frames carry it.
  int width = 0;
  int height = 0;
  std::string vps, sps, pps;  // NAL units without start code; empty when unknown.

  // Audio.
  int sample_rate = 0;
  int channels = 0;
  std::string config;  // AAC's audio specific configuration.
  Duration packet_duration = 0s;
};

// Fail when the sets do not parse.
Result<CodecData> H264Codec(std::string sps, std::string pps);
Result<CodecData> H265Codec(std::string vps, std::string sps, std::string pps);

// From the MPEG-4 audio specific configuration (ISO/IEC 14496-3, 1.6.2.1).
Result<CodecData> AacCodec(std::string config);

CodecData JpegCodec();
CodecData OpusCodec(int sample_rate, int channels);
CodecData PcmCodec(CodecType type);

// Whether `frame` begins with an ADTS header (ISO/IEC 13818-7), whose 7 bytes come off.
bool IsAdtsFrame(std::string_view frame);

}  // namespace velmor::rtsp
