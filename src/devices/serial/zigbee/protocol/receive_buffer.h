// Cuts the bytes that a dongle sends into frames, and logs the bytes that begin none.

#pragma once

#include <cstddef>
#include <string_view>

#include "devices/serial/port/frame_buffer.h"

namespace velmor::zigbee {

// Used by the port's read loop alone.
class ReceiveBuffer {
 public:
  using TakeFrame = serial::FrameBuffer::TakeFrame;

  // The longest frame that is waited for: a partial frame must be no longer.
  static constexpr size_t kMaxBufferedBytes = 1000;

  explicit ReceiveBuffer(TakeFrame take_frame);

  // Takes the frames as serial::FrameBuffer does.
  void Feed(std::string_view chunk);

 private:
  serial::FrameBuffer frames_;
};

}  // namespace velmor::zigbee
