#include "devices/serial/zigbee/protocol/receive_buffer.h"

#include <utility>

#include "base/bytes.h"
#include "platform/log/log.h"

namespace velmor::zigbee {

ReceiveBuffer::ReceiveBuffer(TakeFrame take_frame, IsHopeless is_hopeless)
    : take_frame_(std::move(take_frame)), is_hopeless_(std::move(is_hopeless)) {}

void ReceiveBuffer::Feed(std::string_view chunk) {
  log::Trace("Zigbee Receiver - Received: [{}]", DumpBytes(chunk));

  const bool had_bytes = !buffer_.empty();
  buffer_ += chunk;
  if (TakeFrames(buffer_) || (had_bytes && TakeFrames(chunk))) return;

  if (buffer_.size() > kMaxBufferedBytes || (is_hopeless_ && is_hopeless_(buffer_))) {
    log::Trace("Zigbee Receiver - Buffer : [{}]", DumpBytes(buffer_));
    log::Info("Zigbee Receiver - Buffer data (len:{}) cleared", buffer_.size());
    buffer_.clear();
  }
}

bool ReceiveBuffer::TakeFrames(std::string_view bytes) {
  std::string_view rest = bytes;
  while (const size_t size = take_frame_(rest)) rest.remove_prefix(size);
  if (rest.size() == bytes.size()) return false;

  buffer_ = std::string(rest);
  return true;
}

}  // namespace velmor::zigbee
