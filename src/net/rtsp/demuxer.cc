/*
 * Turns interleaved RTP frames into packets for one video and one audio track. Push strips the
 * frame and RTP headers, extends the 32-bit timestamp and hands the payload to the handler for its
 * channel. The video handlers join fragments, frame each picture with its length and take
 * parameter sets out of the stream into the codec record. Fragments, sequence numbers and clocks
 * are kept between calls, so frames must be pushed in order and by one thread at a time. Codecs
 * may be called from another thread, as the records have a lock of their own.
 */
#include "net/rtsp/demuxer.h"

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/encoding.h"

namespace velmor::rtsp {
namespace {

// A '$', the channel and a 16-bit length.
constexpr size_t kFrameHeaderSize = 4;
constexpr size_t kRtpHeaderSize = 12;
// Compared with the whole second byte of the packet, marker bit included, which is where RTCP
// keeps its packet type.
constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
// Checked before a payload is handled and not while it is appended, so the buffer can exceed this
// by one payload.
constexpr size_t kMaxFragmentBuffer = 4'048'576;
constexpr int kVideoClockPerMillisecond = 90;
// The lengths are given because the literals begin with NUL bytes and would otherwise count as
// empty.
constexpr std::string_view kStartCode4("\0\0\0\1", 4);
constexpr std::string_view kStartCode3("\0\0\1", 3);

enum H264Type : uint8_t {
  kH264Idr = 5,
  kH264Sps = 7,
  kH264Pps = 8,
  kH264Delimiter = 9,
  // This type and the next are containers from the RTP payload format. They never reach a packet
  // themselves, only the units inside them do.
  kStapA = 24,
  kFuA = 28
};
enum H265Type : uint8_t {
  kH265Trail = 1,
  kH265Idr = 19,
  kH265Vps = 32,
  kH265Sps = 33,
  kH265Pps = 34,
  kH265Fragment = 49
};

// Callers make sure that the bytes are there before they read.
uint32_t Read16(std::string_view bytes, size_t index) {
  return ByteReader(bytes.substr(index), ByteOrder::kBig).Uint16();
}

uint32_t Read32(std::string_view bytes, size_t index) {
  return ByteReader(bytes.substr(index), ByteOrder::kBig).Uint32();
}

std::string Framed(std::string_view unit) {
  return ByteWriter(ByteOrder::kBig).Uint32(static_cast<uint32_t>(unit.size())).Bytes(unit).Take();
}

// Cuts at 3- and 4-byte start codes; the pieces between them, empty ones dropped.
std::vector<std::string_view> SplitAtStartCodes(std::string_view buffer) {
  std::vector<std::string_view> units;
  // No start code seen yet. Bytes ahead of the first one belong to no unit and are dropped.
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i + 3 <= buffer.size()) {
    if (buffer.substr(i, 3) == kStartCode3) {
      if (start != std::string_view::npos) {
        size_t end = i;
        // In 00 00 00 01 the search matches at the second byte, so the zero before it would
        // otherwise stick to the end of the previous unit.
        if (end > start && buffer[end - 1] == '\0') --end;  // The 4-byte form.
        if (end > start) units.push_back(buffer.substr(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit has no start code behind it and runs to the end of the buffer.
  if (start != std::string_view::npos && start < buffer.size()) {
    units.push_back(buffer.substr(start));
  }
  return units;
}

}  // namespace

uint64_t TimestampExtender::Extend(uint32_t stamp) {
  if (!last_) {
    last_ = stamp;
    return stamp;
  }
  // Within half the range, a stamp below the last one that counts as a step forward is the
  // counter going round; one above it that counts as a step back came late, from before.
  if (static_cast<int32_t>(stamp - *last_) >= 0) {
    // After 0xFFFFFFF0 a stamp of 0x10 is 0x20 steps ahead yet smaller, so the counter went round
    // and the result is 0x100000010.
    if (stamp < *last_) ++wraps_;
    // Only a step forward moves this. If a late stamp moved it back, the next one in order would
    // look like another wrap.
    last_ = stamp;
    return wraps_ << 32 | stamp;
  }
  // With the last stamp at 0x10 after one wrap, a late 0xFFFFFFF8 belongs to the round before and
  // gets the upper half 0.
  if (stamp > *last_ && wraps_ > 0) return (wraps_ - 1) << 32 | stamp;
  return wraps_ << 32 | stamp;
}

// Tries three readings in turn: length prefixes that cover the payload exactly, start codes, and
// finally a single bare unit. The views point into `payload`, which must outlive them.
std::vector<std::string_view> SplitNalUnits(std::string_view payload) {
  // Wholly covered by length prefixes?
  size_t position = 0;
  // Lengths go first although a start code also reads as the length 1. In 00 00 00 01 67 42 C0 28
  // D9 the next length would be 0x42C028D9, far more than is left, so such a payload falls through
  // to the start codes.
  bool lengths = payload.size() >= 4;
  while (lengths && position < payload.size()) {
    if (payload.size() - position < 4) {
      lengths = false;
      break;
    }
    const uint32_t length = Read32(payload, position);
    // At least 4 bytes are known to remain here, so the subtraction cannot go below zero.
    if (length == 0 || length > payload.size() - position - 4) {
      lengths = false;
      break;
    }
    position += 4 + length;
  }
  if (lengths) {
    std::vector<std::string_view> units;
    for (position = 0; position < payload.size();) {
      const uint32_t length = Read32(payload, position);
      units.push_back(payload.substr(position + 4, length));
      position += 4 + length;
    }
    return units;
  }
  if (payload.starts_with(kStartCode3) || payload.starts_with(kStartCode4)) {
    return SplitAtStartCodes(payload);
  }
  // An empty payload also ends up here and gives one empty unit, which HandleVideo tests for.
  return {payload};
}

Demuxer::Demuxer(Setup setup, Diagnostic diagnostic, std::function<void()> codec_changed)
    : setup_(std::move(setup)),
      diagnostic_(std::move(diagnostic)),
      codec_changed_(std::move(codec_changed)) {}

// Returns a copy made under the lock, since Push may replace a record at the same time. The lock
// covers the records alone; the rest of `setup_` is used by the pushing thread without it.
std::vector<CodecData> Demuxer::Codecs() const {
  const std::lock_guard lock(codecs_mutex_);
  return setup_.codecs;
}

// Takes one interleaved frame, its 4-byte header included, and returns the packets it completes.
// Often there are none: for a fragment before the last, a parameter set, RTCP or a malformed
// frame.
std::vector<Packet> Demuxer::Push(std::string_view frame) {
  std::vector<Packet> out;
  if (frame.size() < kFrameHeaderSize + kRtpHeaderSize) return out;
  const int channel = ByteAt(frame, 1);
  const std::string_view rtp = frame.substr(kFrameHeaderSize);
  const uint8_t payload_type = ByteAt(rtp, 1);
  if (payload_type == kSenderReport || payload_type == kReceiverReport) {
    Debug("skipping RTCP packet");
    return out;
  }
  // Set after the RTCP test, because reports have no sequence number in this place.
  sequence_number_ = static_cast<uint16_t>(Read16(rtp, 2));
  const uint32_t stamp = Read32(rtp, 4);

  // The payload's bounds, counted from the start of the RTP packet.
  size_t offset = kRtpHeaderSize;
  size_t end = rtp.size();
  // The low four bits count the contributing sources, of 4 bytes each. A count that does not fit
  // in the packet is ignored.
  const size_t csrc = 4 * (ByteAt(rtp, 0) & 0x0F);
  if (end - offset >= csrc) offset += csrc;
  if ((ByteAt(rtp, 0) & 0x10) != 0) {
    if (end < offset + 4) return out;
    // The extension's length is in 32-bit words and leaves out its own 4-byte header. One that
    // runs past the end drops the packet.
    const size_t extension = 4 * Read16(rtp, offset + 2);
    offset += 4;
    if (end - offset < extension) return out;
    offset += extension;
  }
  if ((ByteAt(rtp, 0) & 0x20) != 0 && end > offset) {
    // The last byte says how many bytes of padding there are, itself included.
    const size_t padding = ByteAt(rtp, end - 1);
    if (end - offset >= padding) end -= padding;
  }
  const std::string_view payload = rtp.substr(offset, end - offset);
  const bool marker = (payload_type & 0x80) != 0;

  if (channel == setup_.video_channel) {
    // Each track has its own extender because RTP clocks start at unrelated values and run at
    // different rates.
    timestamp_ = video_clock_.Extend(stamp);
    if (setup_.video_codec == CodecType::kJpeg) {
      HandleJpeg(payload, marker, out);
    } else {
      HandleVideo(payload, out);
    }
  } else if (channel == setup_.audio_channel) {
    timestamp_ = audio_clock_.Extend(stamp);
    HandleAudio(payload, out);
  }
  return out;
}

void Demuxer::HandleJpeg(std::string_view payload, bool marker, std::vector<Packet>& out) {
  Result<std::optional<std::string>> picture = jpeg_.Push(payload, marker);
  if (!picture) {
    Debug(fmt::format("JPEG: {}", picture.error().Text()));
    return;
  }
  // No picture yet: more fragments are to come before the marker closes it.
  if (!picture->has_value()) return;
  out.push_back(Packet{.is_key_frame = true,
                       .idx = setup_.video_index,
                       .time = std::chrono::milliseconds(timestamp_ / kVideoClockPerMillisecond),
                       .duration = VideoStep(),
                       .data = std::move(**picture)});
  // Moved only after the packet is made, because VideoStep measures from the picture before.
  previous_video_stamp_ = timestamp_;
}

void Demuxer::HandleVideo(std::string_view payload, std::vector<Packet>& out) {
  if (!previous_video_stamp_) previous_video_stamp_ = timestamp_;
  // The cast brings 65535 + 1 back to 0, so the counter's wrap is not taken for a gap. A gap is
  // reported and the payload is still handled.
  if (previous_sequence_number_ &&
      static_cast<uint16_t>(*previous_sequence_number_ + 1) != sequence_number_) {
    Debug(fmt::format("drop packet {}", static_cast<uint16_t>(sequence_number_ - 1)));
  }
  previous_sequence_number_ = sequence_number_;
  // Bounds a fragment that never ends. With the flag cleared, its remaining pieces are ignored
  // until a new start arrives.
  if (fragment_.size() > kMaxFragmentBuffer) {
    Debug("Big Buffer Flush");
    fragment_.clear();
    fragment_started_ = false;
  }
  const std::vector<std::string_view> units = SplitNalUnits(payload);
  if (units.empty() || units.front().empty()) return;
  const size_t before = out.size();
  for (const std::string_view unit : units) {
    if (unit.empty()) continue;
    if (setup_.video_codec == CodecType::kH264) {
      HandleH264(unit, out);
    } else if (setup_.video_codec == CodecType::kH265) {
      HandleH265(unit, out);
    }
  }
  // Parameter sets and unfinished fragments leave the stamp alone, so the next picture's duration
  // still counts from the last one sent. Pictures from the same payload all get the same step.
  if (out.size() > before) previous_video_stamp_ = timestamp_;
}

// At 25 pictures a second the stamps are 3600 ticks apart, which gives 40 ms. Fractions are cut:
// 3003 ticks give 33 ms.
Duration Demuxer::VideoStep() const {
  const uint64_t previous = previous_video_stamp_.value_or(timestamp_);
  // A picture that comes late steps back: the difference is signed.
  const float ticks = static_cast<float>(static_cast<int64_t>(timestamp_ - previous));
  return std::chrono::milliseconds(static_cast<int64_t>(ticks / kVideoClockPerMillisecond));
}

void Demuxer::EmitVideo(std::string_view unit, bool key_frame, std::vector<Packet>& out) {
  out.push_back(Packet{.is_key_frame = key_frame,
                       .idx = setup_.video_index,
                       .time = std::chrono::milliseconds(timestamp_ / kVideoClockPerMillisecond),
                       .duration = VideoStep(),
                       .data = Framed(unit)});
}

// Pictures become packets, while parameter sets only update the codec record and are not passed
// on. Types that are not listed, such as SEI, are dropped.
void Demuxer::HandleH264(std::string_view unit, std::vector<Packet>& out) {
  const uint8_t type = ByteAt(unit, 0) & 0x1F;
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case kH264Idr:
      EmitVideo(unit, type == kH264Idr, out);
      return;
    case kH264Sps:
      UpdateSps(unit);
      return;
    case kH264Pps:
      UpdatePps(unit);
      return;
    // Several whole units in one payload, each behind a 16-bit size. A size of 0 or one past the
    // end stops the walk, and the units before it stay.
    case kStapA: {
      std::string_view rest = unit.substr(1);
      while (rest.size() >= 2) {
        const size_t size = Read16(rest, 0);
        if (size == 0 || size + 2 > rest.size()) break;
        const std::string_view inner = rest.substr(2, size);
        const uint8_t inner_type = ByteAt(inner, 0) & 0x1F;
        if (inner_type >= 1 && inner_type <= kH264Idr) {
          EmitVideo(inner, inner_type == kH264Idr, out);
        } else if (inner_type == kH264Sps) {
          UpdateSps(inner);
        } else if (inner_type == kH264Pps) {
          UpdatePps(inner);
        }
        rest.remove_prefix(size + 2);
      }
      return;
    }
    case kFuA: {
      if (unit.size() < 2) return;
      const uint8_t indicator = ByteAt(unit, 0);
      const uint8_t header = ByteAt(unit, 1);
      if ((header & 0x80) != 0) {
        fragment_started_ = true;
        fragment_.clear();
        // Rebuilds the unit's own header, which is not sent: the top three bits from the indicator
        // and the type from the fragment header. 0x7C and 0x85 make 0x65, a key picture.
        fragment_ += static_cast<char>((indicator & 0xE0) | (header & 0x1F));
      }
      if (!fragment_started_) return;  // Its start was lost.
      fragment_.append(unit.substr(2));
      // Without the end bit the unit is still growing.
      if ((header & 0x40) == 0) return;
      fragment_started_ = false;
      const uint8_t rebuilt = ByteAt(fragment_, 0) & 0x1F;
      bool key_frame = rebuilt == kH264Idr;
      if (rebuilt == kH264Sps || rebuilt == kH264Delimiter) {
        // Several units sent as one, with start codes between them.
        const std::string buffer = std::string(kStartCode4) + fragment_;
        std::string picture;
        for (const std::string_view inner : SplitAtStartCodes(buffer)) {
          const uint8_t inner_type = ByteAt(inner, 0) & 0x1F;
          if (inner_type == kH264Idr) {
            picture = inner;
            key_frame = true;
          } else if (inner_type == kH264Sps) {
            UpdateSps(inner);
          } else if (inner_type == kH264Pps) {
            UpdatePps(inner);
          }
        }
        // The key picture replaces the whole run, so the sets around it do not end up in the
        // packet.
        if (!picture.empty()) fragment_ = std::move(picture);
      }
      EmitVideo(fragment_, key_frame, out);
      fragment_.clear();
      return;
    }
    default:
      return;
  }
}

void Demuxer::HandleH265(std::string_view unit, std::vector<Packet>& out) {
  // The type sits in bits 1 to 6 of the first header byte, not in the low five as in H.264.
  const uint8_t type = (ByteAt(unit, 0) >> 1) & 0x3F;
  switch (type) {
    case kH265Trail:
      EmitVideo(unit, false, out);
      return;
    case kH265Idr:
      // Sent whole when it fits one packet.
      EmitVideo(unit, true, out);
      return;
    case kH265Vps:
      UpdateVps(unit);
      return;
    case kH265Sps:
      UpdateSps(unit);
      return;
    case kH265Pps:
      UpdatePps(unit);
      return;
    case kH265Fragment: {
      if (unit.size() < 3) return;
      const uint8_t header = ByteAt(unit, 2);
      const bool start = (header & 0x80) != 0;
      const bool end = (header & 0x40) != 0;
      const uint8_t fragment_type = header & 0x3F;
      if (start && !end) {
        fragment_started_ = true;
        fragment_.clear();
        // Puts the real type into the header and keeps the outer bits: 0x62 with type 19 becomes
        // 0x26. The second header byte is copied as it is.
        fragment_ += static_cast<char>(fragment_type << 1 | (ByteAt(unit, 0) & 0x81));
        fragment_ += unit[1];
        fragment_.append(unit.substr(3));
        return;
      }
      if (!fragment_started_) return;  // Its start was lost.
      fragment_.append(unit.substr(3));
      if (end && !start) {
        fragment_started_ = false;
        EmitVideo(fragment_, fragment_type == kH265Idr, out);
        fragment_.clear();
      }
      return;
    }
    default:
      return;
  }
}

// Audio time is the sum of the durations so far and not the RTP stamp. It is moved on first, so a
// packet carries the time at its end: the first 20 ms frame is stamped 20 ms.
void Demuxer::EmitAudio(std::string frame, Duration duration, std::vector<Packet>& out) {
  audio_time_line_ += duration;
  out.push_back(Packet{.idx = setup_.audio_index,
                       .time = audio_time_line_,
                       .duration = duration,
                       .data = std::move(frame)});
}

void Demuxer::HandleAudio(std::string_view payload, std::vector<Packet>& out) {
  if (!previous_audio_stamp_) previous_audio_stamp_ = timestamp_;
  const size_t before = out.size();
  const int scale = setup_.audio_time_scale > 0 ? setup_.audio_time_scale : 8000;
  // Audio goes through the same splitter, and a plain payload comes back as one piece.
  for (const std::string_view piece : SplitNalUnits(payload)) {
    switch (setup_.audio_codec) {
      case CodecType::kPcmMulaw:
      case CodecType::kPcmAlaw:
        // One byte is one sample, so 160 bytes at 8000 Hz last 20 ms. Multiplying before dividing
        // keeps the precision.
        EmitAudio(std::string(piece), Duration(1s) * static_cast<int64_t>(piece.size()) / scale,
                  out);
        break;
      case CodecType::kOpus:
        EmitAudio(std::string(piece), 20ms, out);
        break;
      case CodecType::kAac: {
        if (piece.size() < 2) break;
        // The first two bytes give the length of the headers in bits. Each header has 16, so
        // 0x0010 means one frame.
        const size_t headers = Read16(piece, 0) >> 4;
        size_t position = 2 + 2 * headers;
        if (position > piece.size()) break;
        const auto duration =
            Duration(static_cast<int64_t>(1024.0f / static_cast<float>(scale) * 1e9f));
        for (size_t i = 0; i < headers; ++i) {
          // The upper 13 bits are the frame's size and the lower 3 its index: 0x0A40 >> 3 is 328
          // bytes.
          const size_t size = Read16(piece, 2 + 2 * i) >> 3;
          // A frame cut short ends the piece, but those already sent remain.
          if (size > piece.size() - position) break;
          std::string_view frame = piece.substr(position, size);
          position += size;
          if (IsAdtsFrame(frame)) frame.remove_prefix(7);
          EmitAudio(std::string(frame), duration, out);
        }
        break;
      }
      default:
        break;
    }
  }
  if (out.size() > before) previous_audio_stamp_ = timestamp_;
}

// Makes a new record from the sets in `setup_` and puts it in place of the old one. The two
// arguments serve only the diagnostic line.
void Demuxer::RebuildVideoCodec(std::string_view changed, std::string_view set) {
  Result<CodecData> codec = Error("no codec");
  if (setup_.video_codec == CodecType::kH264) {
    Debug(fmt::format("Codec Update {} {}", changed, EncodeHex(set)));
    codec = H264Codec(setup_.sps, setup_.pps);
  } else {
    codec = H265Codec(setup_.vps, setup_.sps, setup_.pps);
  }
  // Sets that do not parse leave the old record in place, and nobody is told of a change.
  if (!codec) {
    Debug(fmt::format("Parse Codec Data Error {}", codec.error().Text()));
    return;
  }
  {
    const std::lock_guard lock(codecs_mutex_);
    bool replaced = false;
    for (CodecData& record : setup_.codecs) {
      if (record.IsVideo()) {
        record = *codec;
        replaced = true;
      }
    }
    // A record is added only to an empty list. A list that holds audio alone is left as it is.
    if (!replaced && setup_.codecs.empty()) setup_.codecs.push_back(*codec);
  }
  // Called after the lock is released, so that the listener can call Codecs() without blocking on
  // it.
  if (codec_changed_) codec_changed_();
}

void Demuxer::UpdateSps(std::string_view sps) {
  if (setup_.video_codec != CodecType::kH264 && setup_.video_codec != CodecType::kH265) return;
  // Cameras repeat their sets, often before each key picture. Equal bytes must not count as a
  // change.
  if (sps == setup_.sps) return;
  setup_.sps = sps;
  // The new set is stored even while its partners are missing, so whichever arrives last triggers
  // the rebuild.
  if (setup_.pps.empty()) return;
  if (setup_.video_codec == CodecType::kH265 && setup_.vps.empty()) return;
  RebuildVideoCodec("SPS", setup_.sps);
}

void Demuxer::UpdatePps(std::string_view pps) {
  if (setup_.video_codec != CodecType::kH264 && setup_.video_codec != CodecType::kH265) return;
  if (pps == setup_.pps) return;
  setup_.pps = pps;
  if (setup_.sps.empty()) return;
  if (setup_.video_codec == CodecType::kH265 && setup_.vps.empty()) return;
  RebuildVideoCodec("PPS", setup_.pps);
}

void Demuxer::UpdateVps(std::string_view vps) {
  // H.264 has no such set, so this matters for H.265 only.
  if (setup_.video_codec != CodecType::kH265) return;
  if (vps == setup_.vps) return;
  setup_.vps = vps;
  if (setup_.sps.empty() || setup_.pps.empty()) return;
  RebuildVideoCodec("VPS", setup_.vps);
}

}  // namespace velmor::rtsp
