#include "devices/serial/zigbee/v2/file_transfer.h"

#include "base/bytes.h"
#include "base/crc.h"

namespace velmor::zigbee_v2 {
namespace {

// The file's checksum is no standard CRC-32: the running value is XORed with this, which has only
// seven digits F, after every chunk.
constexpr uint32_t kChunkXor = 0x0FFFFFFF;

constexpr size_t kReservedSize = 4;

ByteWriter Data() { return ByteWriter(ByteOrder::kLittle); }

}  // namespace

FileTransfer PlanFileTransfer(std::string_view file) {
  std::vector<Request> chunks;
  uint32_t checksum = kCrc32.Initial();
  for (size_t offset = 0; offset < file.size(); offset += kChunkSize) {
    const std::string_view chunk = file.substr(offset, kChunkSize);
    const auto number = static_cast<uint16_t>(chunks.size());
    chunks.push_back({Command::kFirmwareUpgrade, Data().Uint16(number).Bytes(chunk).Take()});
    checksum = kCrc32.Update(checksum, chunk) ^ kChunkXor;
  }

  const auto size = static_cast<uint32_t>(file.size());
  return {.header = {Command::kFirmwareUpgrade,
                     Data().Zeros(kReservedSize).Uint32(size).Zeros(kReservedSize).Take()},
          .chunks = std::move(chunks),
          .checksum = {Command::kFirmwareUpgrade, Data().Uint32(checksum).Take(),
                       FrameStatus::kFileTransferFinished}};
}

Request FileTransferEnd() {
  return {.command = Command::kFileTransferEnd, .status = FrameStatus::kFileTransferFinished};
}

}  // namespace velmor::zigbee_v2
