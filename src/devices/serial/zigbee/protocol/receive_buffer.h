// Cuts the bytes that a dongle sends into frames. Neither generation marks the start of a frame
// reliably, so bytes that give none are thrown away once there are too many of them.

#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "devices/serial/port/frame_buffer.h"

namespace velmor::zigbee {

// Used by the port's read loop alone.
class ReceiveBuffer {
 public:
  using TakeFrame = serial::FrameBuffer::TakeFrame;

  // Whether bytes that gave no frame are to be thrown away although they are within the limit.
  using IsHopeless = std::function<bool(std::string_view bytes)>;

  static constexpr size_t kMaxBufferedBytes = 1000;

  explicit ReceiveBuffer(TakeFrame take_frame, IsHopeless is_hopeless = nullptr);

  // Takes the frames as serial::FrameBuffer does.
  void Feed(std::string_view chunk);

 private:
  serial::FrameBuffer frames_;
  IsHopeless is_hopeless_;
};

}  // namespace velmor::zigbee
