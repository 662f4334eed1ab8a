// The requests that carry a firmware file to a second-generation dongle.

#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "devices/serial/zigbee/v2/request.h"

namespace velmor::zigbee_v2 {

inline constexpr size_t kChunkSize = 128;

// Chunks are numbered in 16 bits.
inline constexpr size_t kMaxFileSize = kChunkSize << 16;

// Sent in this order, each after the reply to the one before.
struct FileTransfer {
  Request header;
  std::vector<Request> chunks;
  Request checksum;
};

// `file` must not be larger than kMaxFileSize.
FileTransfer PlanFileTransfer(std::string_view file);

// Makes the dongle drop a transfer that is still open.
Request FileTransferEnd();

}  // namespace velmor::zigbee_v2
