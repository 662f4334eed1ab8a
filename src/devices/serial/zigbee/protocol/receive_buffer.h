// Cuts the bytes that a dongle sends into frames. Neither generation marks the start of a frame
// reliably, so after line noise the stream is picked up again at the next delivery that begins with
// a frame, never byte by byte.

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmor::zigbee {

// Used by the port's read loop alone.
class ReceiveBuffer {
 public:
  // Handles the frame at the start of `bytes` and gives its size, or 0 when there is no whole and
  // sound one.
  using TakeFrame = std::function<size_t(std::string_view bytes)>;

  // Whether bytes that gave no frame are to be thrown away although they are within the limit.
  using IsHopeless = std::function<bool(std::string_view bytes)>;

  static constexpr size_t kMaxBufferedBytes = 1000;

  explicit ReceiveBuffer(TakeFrame take_frame, IsHopeless is_hopeless = nullptr);

  // Takes the frames of the kept bytes followed by `chunk`; when there are none, those of `chunk`
  // alone. What is left over is kept.
  void Feed(std::string_view chunk);

 private:
  // Whether `bytes` began with a frame; if so, the bytes after the last frame become the buffer.
  bool TakeFrames(std::string_view bytes);

  TakeFrame take_frame_;
  IsHopeless is_hopeless_;
  std::string buffer_;
};

}  // namespace velmor::zigbee
