#include "devices/serial/zigbee/protocol/receive_buffer.h"

#include <limits>
#include <utility>

#include "base/bytes.h"
#include "platform/log/log.h"

namespace velmor::zigbee {

ReceiveBuffer::ReceiveBuffer(TakeFrame take_frame, IsHopeless is_hopeless)
    : frames_(std::move(take_frame), std::numeric_limits<size_t>::max()),
      is_hopeless_(std::move(is_hopeless)) {}

void ReceiveBuffer::Feed(std::string_view chunk) {
  log::Trace("Zigbee Receiver - Received: [{}]", DumpBytes(chunk));
  if (frames_.Feed(chunk)) return;

  const std::string_view kept = frames_.Kept();
  if (kept.size() > kMaxBufferedBytes || (is_hopeless_ && is_hopeless_(kept))) {
    log::Trace("Zigbee Receiver - Buffer : [{}]", DumpBytes(kept));
    log::Info("Zigbee Receiver - Buffer data (len:{}) cleared", kept.size());
    frames_.Clear();
  }
}

}  // namespace velmor::zigbee
