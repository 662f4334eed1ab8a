#include "devices/serial/zigbee/protocol/receive_buffer.h"

#include <utility>

#include "base/bytes.h"
#include "platform/log/log.h"

namespace velmor::zigbee {

ReceiveBuffer::ReceiveBuffer(TakeFrame take_frame)
    : frames_(std::move(take_frame), kMaxBufferedBytes) {}

void ReceiveBuffer::Feed(std::string_view chunk) {
  log::Trace("Zigbee Receiver - Received: [{}]", DumpBytes(chunk));
  const serial::FrameBuffer::Fed fed = frames_.Feed(chunk);
  if (fed.dropped > 0) log::Info("Zigbee Receiver - Buffer data (len:{}) cleared", fed.dropped);
}

}  // namespace velmor::zigbee
