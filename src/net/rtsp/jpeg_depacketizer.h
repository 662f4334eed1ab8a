// Rebuilding JPEG pictures from RTP packets (RFC 2435): the fragments of one picture are joined
// and the headers that the payload format leaves out (quantisation and Huffman tables, frame and
// scan headers, restart interval) are written in front.

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::rtsp {

// Keeps the fragments of the picture being rebuilt; one for each stream, used by one thread.
class JpegDepacketizer {
 public:
  // Takes the payload of one RTP packet, and gives a whole JPEG picture once the packet with the
  // marker bit has completed one. A packet that does not fit (a lost fragment, a bad header, a
  // picture larger than `max_picture`) drops the picture under way and fails; the next picture
  // starts afresh.
  Result<std::optional<std::string>> Push(std::string_view payload, bool marker);

  static constexpr size_t kMaxPicture = 32 << 20;

 private:
  struct Header {
    uint8_t type = 0;
    uint8_t quality = 0;
    int width = 0;
    int height = 0;
    uint16_t restart_interval = 0;
    std::string tables;  // 128 bytes of 8-bit tables, or 256 of 16-bit ones.
  };

  Error Drop(Error error);

  bool started_ = false;
  Header header_;
  std::string data_;
  // In-band tables of the qualities 128 to 254, which a sender may send only now and then.
  std::array<std::string, 128> cached_tables_;
};

// The quantisation tables, luma then chroma in zigzag order, of the qualities 1 to 99.
std::string JpegQuantizationTables(int quality);

}  // namespace velmor::rtsp
