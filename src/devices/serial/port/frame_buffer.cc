#include "devices/serial/port/frame_buffer.h"

#include <utility>

namespace velmor::serial {
namespace {

void KeepNewest(std::string& buffer, size_t limit) {
  if (buffer.size() > limit) buffer.erase(0, buffer.size() - limit);
}

}  // namespace

void AppendBounded(std::string& buffer, std::string_view chunk, size_t limit) {
  buffer += chunk;
  KeepNewest(buffer, limit);
}

FrameBuffer::FrameBuffer(TakeFrame take_frame, size_t limit)
    : take_frame_(std::move(take_frame)), limit_(limit) {}

bool FrameBuffer::Feed(std::string_view chunk) {
  const bool had_bytes = !buffer_.empty();
  buffer_ += chunk;
  const bool found = TakeFrames(buffer_) || (had_bytes && TakeFrames(chunk));
  KeepNewest(buffer_, limit_);
  return found;
}

bool FrameBuffer::TakeFrames(std::string_view bytes) {
  std::string_view rest = bytes;
  while (const size_t size = take_frame_(rest)) rest.remove_prefix(size);
  if (rest.size() == bytes.size()) return false;

  buffer_ = std::string(rest);
  return true;
}

}  // namespace velmor::serial
