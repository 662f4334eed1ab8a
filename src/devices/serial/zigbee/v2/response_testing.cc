/*
 * Builds the dongle's frames with the encoder of requests, since both directions share one layout
 * and checksum.
 */
#include "devices/serial/zigbee/v2/response_testing.h"

#include "base/bytes.h"
#include "devices/serial/zigbee/v2/request.h"

namespace velmor::zigbee_v2 {

std::string DongleFrame(Command command, std::string_view data, uint8_t status) {
  return Encode({command, BytesFromDump(data), static_cast<FrameStatus>(status)});
}

}  // namespace velmor::zigbee_v2
