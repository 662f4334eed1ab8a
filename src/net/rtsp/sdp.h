// Reading a session description (RFC 8866) for what an RTSP client sets up: each media's kind,
// codec, control URL and codec parameters.

#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::rtsp {

enum class CodecType { kNone, kH264, kH265, kJpeg, kAac, kOpus, kPcmMulaw, kPcmAlaw, kPcmLinear };

// "H264", "JPEG", "PCMU", ...
std::string_view CodecName(CodecType type);

struct MediaDescription {
  std::string kind;  // "video", "audio", "application", ...
  int payload_type = -1;
  CodecType codec = CodecType::kNone;
  std::string encoding;  // As the "rtpmap" attribute names it, for the diagnostics.
  std::string control;
  int clock_rate = 0;
  int channels = 0;

  // The base64 texts of "sprop-parameter-sets" in order, and of the three H.265 sets.
  std::vector<std::string> parameter_sets;
  std::string vps, sps, pps;  // Decoded.
  std::string config;         // The decoded AAC "config".
  std::map<std::string, std::string, std::less<>> format_parameters;
};

// Never fails: lines that it does not understand are passed over.
std::vector<MediaDescription> ParseSdp(std::string_view text);

}  // namespace velmor::rtsp
