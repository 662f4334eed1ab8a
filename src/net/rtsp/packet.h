// A media packet as an RTSP session hands it on.

#pragma once

#include <cstdint>
#include <string>

#include "base/duration.h"

namespace velmor::rtsp {

struct Packet {
  // An IDR picture (H.264 type 5, H.265 type 19) or any JPEG picture.
  bool is_key_frame = false;
  // The index of the packet's codec record among the session's.
  int8_t idx = 0;
  Duration composition_time = 1ms;
  // Video: the RTP time stamp, extended past its wrap-around, in whole milliseconds. Audio: the
  // running time after this packet.
  Duration time = 0s;
  Duration duration = 0s;
  // H.264 and H.265: one NAL unit with its 4-byte big-endian length in front. JPEG: a whole
  // picture. Audio: the raw frame.
  std::string data;
};

}  // namespace velmor::rtsp
