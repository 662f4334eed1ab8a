// Cuts the bytes that a port delivers into frames. After line noise the stream is picked up again
// at the next delivery that begins with a frame, never byte by byte, so that the inside of a broken
// frame is not mistaken for a new one.

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmor::serial {

// Appends `chunk` to `buffer`, and drops the oldest bytes beyond `limit`.
void AppendBounded(std::string& buffer, std::string_view chunk, size_t limit);

// Used by the port's read loop alone.
class FrameBuffer {
 public:
  // Handles the frame at the start of `bytes` and gives its size, or 0 when there is no whole and
  // sound one.
  using TakeFrame = std::function<size_t(std::string_view bytes)>;

  // At most `limit` bytes are kept from one delivery to the next.
  FrameBuffer(TakeFrame take_frame, size_t limit);

  // Takes the frames of the kept bytes followed by `chunk`; when there are none, those of `chunk`
  // alone. What is left over is kept. Tells whether there was a frame.
  bool Feed(std::string_view chunk);

  std::string_view Kept() const { return buffer_; }
  void Clear() { buffer_.clear(); }

 private:
  // Whether `bytes` began with a frame; if so, the bytes after the last frame become the buffer.
  bool TakeFrames(std::string_view bytes);

  TakeFrame take_frame_;
  size_t limit_;
  std::string buffer_;
};

}  // namespace velmor::serial
