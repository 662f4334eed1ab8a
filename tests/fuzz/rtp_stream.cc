// What the RTP demultiplexer, the session description reader and the parameter set readers make of
// any bytes: interleaved frames of every codec that a camera may send, read without a crash or a
// packet that lies outside its frame.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/video/parameter_sets.h"
#include "net/rtsp/demuxer.h"
#include "net/rtsp/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  rtsp::ParseSdp(bytes);
  video::H264PictureSize(bytes).Ignore();
  video::H265PictureSize(bytes).Ignore();
  rtsp::AacCodec(std::string(bytes)).Ignore();

  for (const rtsp::CodecType codec :
       {rtsp::CodecType::kH264, rtsp::CodecType::kH265, rtsp::CodecType::kJpeg}) {
    rtsp::Demuxer demuxer({.codecs = {rtsp::CodecData{.type = codec}},
                           .video_channel = 0,
                           .audio_channel = 1,
                           .video_index = 0,
                           .audio_index = 1,
                           .video_codec = codec,
                           .audio_codec = rtsp::CodecType::kAac},
                          nullptr, nullptr);
    // Frames as the reader cuts them: a 4-byte header whose length says where the next begins.
    for (std::string_view rest = bytes; rest.size() >= 4;) {
      const size_t length = static_cast<uint8_t>(rest[2]) << 8 | static_cast<uint8_t>(rest[3]);
      const size_t frame = std::min(rest.size(), 4 + length);
      for (const rtsp::Packet& packet : demuxer.Push(rest.substr(0, frame))) {
        if (packet.data.size() > rtsp::JpegDepacketizer::kMaxPicture + 4096) std::abort();
      }
      rest.remove_prefix(frame);
    }
  }
  return 0;
}
