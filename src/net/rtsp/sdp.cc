/*
 * Turns the text of a session description into one MediaDescription for each "m=" line. ParseSdp()
 * goes down the lines once: an "m=" line opens a description with the defaults of its payload
 * type, and the "a=" lines below it fill in that last description. The readers of "rtpmap" and
 * "fmtp" compare their payload type with the one already stored, and pass over attributes meant
 * for another. Text that cannot be read leaves a fallback or an empty field behind, not an error.
 */
#include "net/rtsp/sdp.h"

#include "base/encoding.h"
#include "base/lines.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor::rtsp {
namespace {

CodecType CodecOfName(std::string_view name) {
  const std::string upper = AsciiUpper(name);
  if (upper == "H264") return CodecType::kH264;
  if (upper == "H265" || upper == "HEVC") return CodecType::kH265;
  if (upper == "JPEG") return CodecType::kJpeg;
  if (upper == "MPEG4-GENERIC") return CodecType::kAac;
  if (upper == "PCMU") return CodecType::kPcmMulaw;
  if (upper == "PCMA") return CodecType::kPcmAlaw;
  if (upper == "L16") return CodecType::kPcmLinear;
  if (upper == "OPUS") return CodecType::kOpus;
  return CodecType::kNone;
}

// The payload types that RFC 3551 assigns for good.
CodecType CodecOfStaticType(int payload_type) {
  switch (payload_type) {
    case 0:
      return CodecType::kPcmMulaw;
    case 8:
      return CodecType::kPcmAlaw;
    case 26:
      return CodecType::kJpeg;
    default:
      return CodecType::kNone;
  }
}

int IntOf(std::string_view text, int fallback = 0) {
  const auto number = ParseInt<int>(TrimSpace(text));
  return number ? *number : fallback;
}

// Senders write base64 with or without padding, so both forms are tried. A text that is neither
// gives an empty string, the same as a missing set.
std::string DecodeParameterSet(std::string_view text) {
  auto decoded = DecodeBase64(TrimSpace(text));
  if (!decoded) decoded = DecodeBase64(TrimSpace(text), kBase64Unpadded);
  return decoded ? *decoded : std::string();
}

void ReadRtpMap(MediaDescription& media, std::string_view value) {
  // "96 H264/90000" or "97 opus/48000/2".
  const Halves type = Cut(value, " ");
  // The fallback is -2 because `media.payload_type` is -1 when the "m=" line gave none: with -1 on
  // both sides, an unreadable number would match it.
  if (IntOf(type.before, -2) != media.payload_type) return;
  const std::vector<std::string> parts = Split(TrimSpace(type.after), "/");
  media.encoding = parts[0];
  media.codec = CodecOfName(parts[0]);
  // "opus/48000/2" gives the rate 48000 and 2 channels. A part that is absent keeps the earlier
  // value, and one that is no number sets 0.
  if (parts.size() > 1) media.clock_rate = IntOf(parts[1]);
  if (parts.size() > 2) media.channels = IntOf(parts[2]);
}

void ReadFormatParameters(MediaDescription& media, std::string_view value) {
  const Halves type = Cut(value, " ");
  if (IntOf(type.before, -2) != media.payload_type) return;
  for (const std::string& parameter : Split(type.after, ";")) {
    const Halves pair = Cut(TrimSpace(parameter), "=");
    if (pair.before.empty()) continue;
    const std::string key = AsciiLower(pair.before);
    const std::string_view text = TrimSpace(pair.after);
    media.format_parameters[key] = std::string(text);
    // These stay in base64, whereas the H.265 sets below are decoded. An empty piece, as after a
    // trailing comma, is left out.
    if (key == "sprop-parameter-sets") {
      for (const std::string& set : Split(text, ",")) {
        if (!TrimSpace(set).empty()) media.parameter_sets.push_back(std::string(TrimSpace(set)));
      }
    } else if (key == "sprop-vps") {
      media.vps = DecodeParameterSet(text);
    } else if (key == "sprop-sps") {
      media.sps = DecodeParameterSet(text);
    } else if (key == "sprop-pps") {
      media.pps = DecodeParameterSet(text);
    } else if (key == "config") {
      // Bad hex leaves `config` as it was; the raw text is still in `format_parameters`.
      const auto config = DecodeHex(text);
      if (config) media.config = *config;
    }
  }
}

}  // namespace

std::string_view CodecName(CodecType type) {
  switch (type) {
    case CodecType::kNone:
      return "none";
    case CodecType::kH264:
      return "H264";
    case CodecType::kH265:
      return "H265";
    case CodecType::kJpeg:
      return "JPEG";
    case CodecType::kAac:
      return "AAC";
    case CodecType::kOpus:
      return "OPUS";
    case CodecType::kPcmMulaw:
      return "PCMU";
    case CodecType::kPcmAlaw:
      return "PCMA";
    case CodecType::kPcmLinear:
      return "L16";
  }
  return "none";
}

std::vector<MediaDescription> ParseSdp(std::string_view text) {
  std::vector<MediaDescription> medias;
  for (std::string_view line : SplitLines(text).lines) {
    line = TrimRight(line, "\r");
    if (line.size() < 2 || line[1] != '=') continue;
    const std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      // "video 0 RTP/AVP 96"
      const std::vector<std::string> fields = SplitWords(value);
      MediaDescription media{.kind = fields.empty() ? "" : fields[0]};
      // Only the first payload type is kept: "audio 0 RTP/AVP 8 0" gives 8. With fewer than four
      // fields it stays -1, and the codec is kNone.
      if (fields.size() > 3) media.payload_type = IntOf(fields[3], -1);
      media.codec = CodecOfStaticType(media.payload_type);
      media.clock_rate = media.codec == CodecType::kJpeg ? 90000 : 8000;
      medias.push_back(std::move(media));
      continue;
    }
    // Attributes above the first "m=" line belong to the whole session; skipping them also keeps
    // back() off an empty vector.
    if (line[0] != 'a' || medias.empty()) continue;
    MediaDescription& media = medias.back();
    const Halves attribute = Cut(value, ":");
    if (attribute.before == "control") {
      media.control = std::string(TrimSpace(attribute.after));
    } else if (attribute.before == "rtpmap") {
      ReadRtpMap(media, attribute.after);
    } else if (attribute.before == "fmtp") {
      ReadFormatParameters(media, attribute.after);
    }
  }
  return medias;
}

}  // namespace velmor::rtsp
