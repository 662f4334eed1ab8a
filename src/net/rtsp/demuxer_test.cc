#include "net/rtsp/demuxer.h"

#include <gmock/gmock.h>

#include "base/encoding.h"
#include "base/file.h"
#include "base/image/decode.h"
#include "base/process.h"
#include "support/expect.h"

namespace velmor::rtsp {
namespace {

using testing::ElementsAre;

std::string Hex(std::string_view text) { return MUST(DecodeHex(text)); }

// An interleaved frame on `channel` holding one RTP packet.
std::string Frame(int channel, uint16_t sequence, uint32_t stamp, std::string_view payload,
                  bool marker = false) {
  std::string rtp(12, '\0');
  rtp[0] = '\x80';
  rtp[1] = static_cast<char>((marker ? 0x80 : 0) | 96);
  rtp[2] = static_cast<char>(sequence >> 8);
  rtp[3] = static_cast<char>(sequence);
  for (int i = 0; i < 4; ++i) rtp[4 + i] = static_cast<char>(stamp >> (24 - 8 * i));
  rtp += payload;
  std::string frame = {'$', static_cast<char>(channel), static_cast<char>(rtp.size() >> 8),
                       static_cast<char>(rtp.size())};
  return frame + rtp;
}

std::string Framed(std::string_view unit) {
  std::string framed(4, '\0');
  for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(unit.size() >> (24 - 8 * i));
  return framed.append(unit);
}

Demuxer::Setup Video(CodecType codec) {
  return {.codecs = {CodecData{.type = codec}},
          .video_channel = 0,
          .video_index = 0,
          .video_codec = codec};
}

const std::string kSps = Hex("6742c028d900780227e5c044000003000400000300503c60c920");
const std::string kPps = Hex("68ce3c80");

TEST(DemuxerTest, RebuildsFragmentedUnitsAndDropsThoseWithoutStart) {
  Demuxer demuxer(Video(CodecType::kH264), nullptr, nullptr);
  // FU-A of an IDR picture: indicator 0x7C (NRI 3, type 28), headers start, middle and end.
  EXPECT_TRUE(demuxer
                  .Push(Frame(0, 1, 9000,
                              "\x7C\x85"
                              "ab"))
                  .empty());
  EXPECT_TRUE(demuxer
                  .Push(Frame(0, 2, 9000,
                              "\x7C\x05"
                              "cd"))
                  .empty());
  const std::vector<Packet> packets = demuxer.Push(Frame(0, 3, 9000,
                                                         "\x7C\x45"
                                                         "ef",
                                                         true));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].is_key_frame);
  EXPECT_EQ(packets[0].data, Framed("\x65"
                                    "abcdef"));
  EXPECT_EQ(packets[0].time, 100ms);

  // The start is lost: neither middle nor end make a packet.
  EXPECT_TRUE(demuxer
                  .Push(Frame(0, 5, 12600,
                              "\x7C\x05"
                              "cd"))
                  .empty());
  EXPECT_TRUE(demuxer
                  .Push(Frame(0, 6, 12600,
                              "\x7C\x45"
                              "ef"))
                  .empty());
}

TEST(DemuxerTest, UnpacksAggregatesAndFollowsInBandParameterSets) {
  int changes = 0;
  std::vector<std::string> lines;
  Demuxer demuxer(
      Video(CodecType::kH264), [&lines](std::string_view line) { lines.emplace_back(line); },
      [&changes] { ++changes; });
  std::string aggregate = "\x18";
  for (const std::string& unit : {kSps, kPps, std::string("\x41xy")}) {
    aggregate += static_cast<char>(unit.size() >> 8);
    aggregate += static_cast<char>(unit.size());
    aggregate += unit;
  }
  aggregate += std::string("\x00\x09", 2) + "short";  // Runs past the payload: ignored.
  const std::vector<Packet> packets = demuxer.Push(Frame(0, 1, 0, aggregate));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_FALSE(packets[0].is_key_frame);
  EXPECT_EQ(changes, 1);
  // The record is made once both sets are there: at the PPS, which came second.
  EXPECT_THAT(lines, ElementsAre("Codec Update PPS 68ce3c80"));
  const std::vector<CodecData> codecs = demuxer.Codecs();
  ASSERT_EQ(codecs.size(), 1u);
  EXPECT_EQ(codecs[0].width, 1920);
  EXPECT_EQ(codecs[0].height, 1080);
  // The same sets again change nothing.
  (void)demuxer.Push(Frame(0, 2, 0, kSps));
  EXPECT_EQ(changes, 1);
}

TEST(DemuxerTest, H265KeyFramesWholeAndFragmented) {
  Demuxer demuxer(Video(CodecType::kH265), nullptr, nullptr);
  // An IDR unit (type 19) sent whole.
  std::vector<Packet> packets = demuxer.Push(Frame(0, 1, 0,
                                                   "\x26\x01"
                                                   "whole"));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].is_key_frame);
  // A fragmented one: payload header type 49, then FU headers with type 19.
  EXPECT_TRUE(demuxer
                  .Push(Frame(0, 2, 3000,
                              "\x62\x01\x93"
                              "ab"))
                  .empty());
  EXPECT_TRUE(demuxer
                  .Push(Frame(0, 3, 3000,
                              "\x62\x01\x13"
                              "cd"))
                  .empty());
  packets = demuxer.Push(Frame(0, 4, 3000,
                               "\x62\x01\x53"
                               "ef"));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].is_key_frame);
  EXPECT_EQ(packets[0].data, Framed("\x26\x01"
                                    "abcdef"));
  // A middle fragment without start is dropped with what follows it.
  EXPECT_TRUE(demuxer
                  .Push(Frame(0, 6, 6000,
                              "\x62\x01\x13"
                              "cd"))
                  .empty());
  EXPECT_TRUE(demuxer
                  .Push(Frame(0, 7, 6000,
                              "\x62\x01\x53"
                              "ef"))
                  .empty());
}

TEST(DemuxerTest, TimeGoesOnPastTheWrapOfTheStamp) {
  Demuxer demuxer(Video(CodecType::kH264), nullptr, nullptr);
  const uint32_t before = 0xFFFFFFFF - 8999;
  const Duration first = demuxer
                             .Push(Frame(0, 1, before,
                                         "\x41"
                                         "a"))
                             .at(0)
                             .time;
  const Duration second = demuxer
                              .Push(Frame(0, 2, before + 9000,
                                          "\x41"
                                          "b"))
                              .at(0)
                              .time;
  const Duration third = demuxer
                             .Push(Frame(0, 3, before + 18000,
                                         "\x41"
                                         "c"))
                             .at(0)
                             .time;
  EXPECT_EQ(second - first, 100ms);
  EXPECT_EQ(third - second, 100ms);

  TimestampExtender clock;
  EXPECT_EQ(clock.Extend(0xFFFFFF00), 0xFFFFFF00u);
  EXPECT_EQ(clock.Extend(0x10), 0x100000010u);
  EXPECT_EQ(clock.Extend(0xFFFFFFF0), 0xFFFFFFF0u);  // Late, from before the wrap.
  EXPECT_EQ(clock.Extend(0x20), 0x100000020u);
}

TEST(DemuxerTest, SkipsRtcpOtherChannelsAndShortPackets) {
  Demuxer demuxer(Video(CodecType::kH264), nullptr, nullptr);
  std::string report = Frame(0, 1, 0,
                             "\x41"
                             "a");
  report[5] = static_cast<char>(200);
  EXPECT_TRUE(demuxer.Push(report).empty());
  EXPECT_TRUE(demuxer
                  .Push(Frame(1, 1, 0,
                              "\x41"
                              "a"))
                  .empty());
  std::string extended = Frame(0, 1, 0, "");
  extended[4] = '\x90';  // An extension header that is not there.
  EXPECT_TRUE(demuxer.Push(extended).empty());
  EXPECT_TRUE(demuxer.Push(Frame(0, 2, 0, "\x7C")).empty());
}

TEST(DemuxerTest, SplitsUnits) {
  EXPECT_THAT(SplitNalUnits(Framed("ab") + Framed("cde")), ElementsAre("ab", "cde"));
  EXPECT_THAT(SplitNalUnits(std::string("\0\0\0\1ab\0\0\1cd", 11)), ElementsAre("ab", "cd"));
  EXPECT_THAT(SplitNalUnits("abc"), ElementsAre("abc"));
  EXPECT_THAT(SplitNalUnits(std::string("\0\0\0\x09"
                                        "ab",
                                        6)),
              ElementsAre(std::string_view("\0\0\0\x09"
                                           "ab",
                                           6)));
}

TEST(DemuxerTest, AacFramesFollowTheirHeaders) {
  Demuxer demuxer({.codecs = {MUST(AacCodec(Hex("1210")))},
                   .audio_channel = 2,
                   .audio_index = 0,
                   .audio_codec = CodecType::kAac,
                   .audio_time_scale = 44100},
                  nullptr, nullptr);
  // Two AU headers (16 bits each: size 3 and 2), then the frames.
  const std::vector<Packet> packets =
      demuxer.Push(Frame(2, 1, 0, Hex("0020") + Hex("0018") + Hex("0010") + "abcde"));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].data, "abc");
  EXPECT_EQ(packets[1].data, "de");
  EXPECT_EQ(packets[1].time, 2 * packets[0].duration);
}

TEST(DemuxerTest, PcmAndOpusFramesLastWhatTheyHold) {
  const struct {
    CodecType codec;
    int time_scale;
    size_t packets;
    Duration duration;
  } cases[] = {
      {CodecType::kPcmMulaw, 8000, 1, 20ms},
      {CodecType::kPcmAlaw, 16000, 1, 10ms},
      {CodecType::kOpus, 48000, 1, 20ms},
      {CodecType::kPcmLinear, 44100, 0, 0s},
  };
  for (const auto& [codec, time_scale, count, duration] : cases) {
    Demuxer demuxer({.codecs = {CodecData{.type = CodecType::kJpeg}, CodecData{.type = codec}},
                     .video_channel = 0,
                     .audio_channel = 2,
                     .video_index = 0,
                     .audio_index = 1,
                     .video_codec = CodecType::kJpeg,
                     .audio_codec = codec,
                     .audio_time_scale = time_scale},
                    nullptr, nullptr);
    const std::string frame(160, 'x');
    std::vector<Packet> packets = demuxer.Push(Frame(2, 1, 0, frame));
    const std::vector<Packet> next = demuxer.Push(Frame(2, 2, 160, frame));
    packets.insert(packets.end(), next.begin(), next.end());
    ASSERT_EQ(packets.size(), 2 * count) << CodecName(codec);
    if (count == 0) continue;
    EXPECT_EQ(packets[0].idx, 1);
    EXPECT_FALSE(packets[0].is_key_frame);
    EXPECT_EQ(packets[0].data, frame);
    EXPECT_EQ(packets[0].duration, duration) << CodecName(codec);
    // The time runs on with the frames, whatever their stamps.
    EXPECT_EQ(packets[0].time, duration);
    EXPECT_EQ(packets[1].time, 2 * duration);
  }
}

// JPEG markers of a picture, for sending it as RFC 2435 does.
struct JpegParts {
  std::string tables;  // Both 8-bit tables, in zigzag order.
  int width = 0, height = 0;
  std::string scan;
};

JpegParts SplitJpeg(std::string_view jpeg) {
  JpegParts parts;
  size_t position = 2;
  while (position + 4 <= jpeg.size()) {
    const auto marker = static_cast<uint8_t>(jpeg[position + 1]);
    const size_t length =
        static_cast<uint8_t>(jpeg[position + 2]) << 8 | static_cast<uint8_t>(jpeg[position + 3]);
    const std::string_view body = jpeg.substr(position + 4, length - 2);
    if (marker == 0xDB) {
      for (size_t i = 0; i + 65 <= body.size(); i += 65) parts.tables += body.substr(i + 1, 64);
    } else if (marker == 0xC0) {
      parts.height = static_cast<uint8_t>(body[1]) << 8 | static_cast<uint8_t>(body[2]);
      parts.width = static_cast<uint8_t>(body[3]) << 8 | static_cast<uint8_t>(body[4]);
    } else if (marker == 0xDA) {
      parts.scan = jpeg.substr(position + 2 + length);
      break;
    }
    position += 2 + length;
  }
  return parts;
}

TEST(DemuxerTest, RebuildsJpegPicturesThatDecode) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path() + "/a.jpg";
  MUST(
      CommandOutput({}, {{"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240",
                          "-frames:v", "1", "-pix_fmt", "yuvj420p", "-huffman", "default", path}}));
  JpegParts parts = SplitJpeg(MUST(ReadFile(path)));
  // This encoder gives both components one table.
  if (parts.tables.size() == 64) parts.tables += parts.tables;
  ASSERT_EQ(parts.tables.size(), 128u);

  Demuxer demuxer({.codecs = {JpegCodec()},
                   .video_channel = 0,
                   .video_index = 0,
                   .video_codec = CodecType::kJpeg},
                  nullptr, nullptr);
  // Type 1, quality 255 with the tables in the first fragment, 1000 bytes a packet.
  std::vector<Packet> packets;
  const auto send = [&](uint16_t sequence, size_t offset, std::string_view data, bool last) {
    std::string payload = {0,
                           static_cast<char>(offset >> 16),
                           static_cast<char>(offset >> 8),
                           static_cast<char>(offset),
                           1,
                           static_cast<char>(255),
                           static_cast<char>(parts.width / 8),
                           static_cast<char>(parts.height / 8)};
    if (offset == 0) payload += std::string("\0\0\0\x80", 4) + parts.tables;
    payload += data;
    for (Packet& packet : demuxer.Push(Frame(0, sequence, 90000, payload, last))) {
      packets.push_back(std::move(packet));
    }
  };
  uint16_t sequence = 0;
  for (size_t offset = 0; offset < parts.scan.size(); offset += 1000) {
    send(sequence++, offset, std::string_view(parts.scan).substr(offset, 1000),
         offset + 1000 >= parts.scan.size());
  }
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].is_key_frame);
  const image::Image picture = MUST(image::Decode(packets[0].data));
  EXPECT_EQ(picture.GetSize().width, 320);
  EXPECT_EQ(picture.GetSize().height, 240);

  // A lost fragment drops the picture; the next one comes whole.
  packets.clear();
  send(sequence++, 0, std::string_view(parts.scan).substr(0, 1000), false);
  send(sequence++, 2000, std::string_view(parts.scan).substr(2000, 1000), true);
  EXPECT_TRUE(packets.empty());
}

TEST(DemuxerTest, AJpegPictureThatComesLateStepsBackInTime) {
  Demuxer demuxer(Video(CodecType::kJpeg), nullptr, nullptr);
  // Type 1 at quality 50, one fragment a picture.
  const std::string picture = Hex("0000000001320806") + std::string(40, '\x11');
  std::vector<Duration> steps;
  for (const auto& [sequence, stamp] : {std::pair{1, 9000}, {2, 18000}, {3, 0}}) {
    for (const Packet& packet : demuxer.Push(Frame(0, sequence, stamp, picture, true))) {
      steps.push_back(packet.duration);
    }
  }
  EXPECT_THAT(steps, ElementsAre(0ms, 100ms, -200ms));
}

TEST(DemuxerTest, JpegHeadersFollowTypeQualityAndRestartInterval) {
  JpegDepacketizer depacketizer;
  // Type 65 (4:2:0 with restart markers, interval 4), quality 50, 16 x 8 pixels, one fragment.
  const std::string payload = Hex("0000000041320201") + Hex("0004ffff") + "scan";
  const std::string picture = MUST(depacketizer.Push(payload, true)).value();
  EXPECT_TRUE(picture.starts_with("\xFF\xD8"));
  EXPECT_TRUE(picture.ends_with(std::string("scan\xFF\xD9")));
  EXPECT_NE(picture.find(Hex("ffdd00040004")), std::string::npos);  // The restart interval.
  // The frame header: 8 rows, 16 columns, luma sampled 2 x 2.
  EXPECT_NE(picture.find(Hex("ffc00011080008001003012200021101031101")), std::string::npos)
      << EncodeHex(picture);
  EXPECT_NE(picture.find(Hex("ffdb004300") + JpegQuantizationTables(50).substr(0, 64)),
            std::string::npos);

  const struct {
    std::string payload;
    bool marker;
  } refused[] = {
      {Hex("0000000002320201") + "x", true},                        // Type 2 is not defined.
      {Hex("0000000001000201") + "x", true},                        // Quality 0.
      {Hex("0000000001ff0201") + Hex("00000080") + "short", true},  // Tables cut short.
      {Hex("0000100001320201") + "x", true},                        // A fragment without its start.
      {Hex("00000000013200"), true},                                // Shorter than its header.
  };
  for (const auto& [bad, marker] : refused) {
    EXPECT_FALSE(depacketizer.Push(bad, marker)) << EncodeHex(bad);
  }
}

TEST(DemuxerTest, QualityTablesFollowTheStandardScaling) {
  const std::string standard = JpegQuantizationTables(50);
  EXPECT_EQ(Hex("100b0c0e0c0a100e"), standard.substr(0, 8));
  EXPECT_EQ(Hex("1112121815182f1a"), standard.substr(64, 8));
  EXPECT_EQ(JpegQuantizationTables(100), JpegQuantizationTables(99));
  EXPECT_EQ(static_cast<uint8_t>(JpegQuantizationTables(1)[0]), 255);
}

}  // namespace
}  // namespace velmor::rtsp
