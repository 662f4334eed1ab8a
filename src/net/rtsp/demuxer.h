// Turning the interleaved RTP frames of one RTSP session into media packets: the RTP header, the
// H.264 (RFC 6184), H.265 (RFC 7798), JPEG (RFC 2435) and audio (RFC 3640, RFC 3551, RFC 7587)
// payloads, and in-band parameter sets. It does no I/O.

#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtsp/codec.h"
#include "net/rtsp/jpeg_depacketizer.h"
#include "net/rtsp/packet.h"

namespace velmor::rtsp {

// Widens a 32-bit RTP time stamp to 64 bits, counting its wrap-arounds, so that time keeps going
// forward in a session that lasts longer than the 13 hours of a 90 kHz clock.
class TimestampExtender {
 public:
  uint64_t Extend(uint32_t stamp);

 private:
  std::optional<uint32_t> last_;
  uint64_t wraps_ = 0;
};

// The units of a payload: wholly covered by 4-byte big-endian lengths, else cut at start codes
// when it begins with one, else the payload as one unit.
std::vector<std::string_view> SplitNalUnits(std::string_view payload);

// Used by the session's reader alone, except Codecs(), which any thread may call.
class Demuxer {
 public:
  using Diagnostic = std::function<void(std::string_view line)>;

  // `codecs` are the records set up, in order; the channels are the interleaved ones of the
  // media, negative for none. `codec_changed` is called when in-band parameter sets replace the
  // video record.
  struct Setup {
    std::vector<CodecData> codecs;
    int video_channel = -1;
    int audio_channel = -2;
    int8_t video_index = -1;
    int8_t audio_index = -2;
    CodecType video_codec = CodecType::kNone;
    CodecType audio_codec = CodecType::kNone;
    int audio_time_scale = 8000;
    std::string vps, sps, pps;
  };

  Demuxer(Setup setup, Diagnostic diagnostic, std::function<void()> codec_changed);

  // Takes one interleaved frame: "$", the channel, the 16-bit length and the RTP packet.
  std::vector<Packet> Push(std::string_view frame);

  std::vector<CodecData> Codecs() const;

  // In-band parameter sets, or the first ones from the session description.
  void UpdateSps(std::string_view sps);
  void UpdatePps(std::string_view pps);
  void UpdateVps(std::string_view vps);

 private:
  void Debug(std::string_view line) const {
    if (diagnostic_) diagnostic_(line);
  }

  void HandleJpeg(std::string_view payload, bool marker, std::vector<Packet>& out);
  void HandleVideo(std::string_view payload, std::vector<Packet>& out);
  void HandleH264(std::string_view unit, std::vector<Packet>& out);
  void HandleH265(std::string_view unit, std::vector<Packet>& out);
  void HandleAudio(std::string_view payload, std::vector<Packet>& out);
  void EmitVideo(std::string_view unit, bool key_frame, std::vector<Packet>& out);
  // The time from the previous picture to this packet's, none at the first.
  Duration VideoStep() const;
  void EmitAudio(std::string frame, Duration duration, std::vector<Packet>& out);
  // After a change of `changed` ("SPS", "PPS" or "VPS"), whose new value is `set`.
  void RebuildVideoCodec(std::string_view changed, std::string_view set);

  Setup setup_;
  Diagnostic diagnostic_;
  std::function<void()> codec_changed_;
  mutable std::mutex codecs_mutex_;

  JpegDepacketizer jpeg_;
  TimestampExtender video_clock_;
  TimestampExtender audio_clock_;
  uint64_t timestamp_ = 0;
  uint16_t sequence_number_ = 0;
  std::optional<uint64_t> previous_video_stamp_;
  std::optional<uint64_t> previous_audio_stamp_;
  std::optional<uint16_t> previous_sequence_number_;
  Duration audio_time_line_ = 0s;
  bool fragment_started_ = false;
  std::string fragment_;
};

}  // namespace velmor::rtsp
