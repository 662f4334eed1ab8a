/*
 * Builds request frames and checks and decodes the frames that arrive. ValidateBytes judges the
 * framing alone and tells how many bytes the first frame takes. ParseReply runs it first, then
 * reads the header again and hands the payload's slice to UnmarshalPayload. No state is kept
 * between calls.
 */
#include "devices/serial/zigbee/v1/frame.h"

#include <utility>

#include "base/bytes.h"

namespace velmor::zigbee_v1 {
namespace {

enum FrameType : uint8_t { kUnicast, kMulticast, kBroadcast };

constexpr int kFrameTypeShift = 5;
constexpr uint8_t kReservedBits = (1 << kFrameTypeShift) - 1;
constexpr uint8_t kSequence = 0;

constexpr int kCategoryShift = 12;
constexpr int kLastCategory = 3;
constexpr uint16_t kReplyFlag = 0x0800;

constexpr size_t kHeaderSize = 5;
constexpr size_t kMinFrameSize = kHeaderSize + sizeof(kEndByte);

struct Header {
  uint8_t control;
  uint8_t sequence;
  uint16_t code;
  uint8_t payload_size;
};

Header ReadHeader(std::string_view bytes) {
  ByteReader reader(bytes, ByteOrder::kLittle);
  // A braced list is evaluated left to right, so the reads follow the order of the bytes in the
  // frame.
  return {reader.Uint8(), reader.Uint8(), reader.Uint16(), reader.Uint8()};
}

}  // namespace

std::string Marshal(const Command& command) {
  return ByteWriter(ByteOrder::kLittle)
      .Uint8(kUnicast << kFrameTypeShift)
      .Uint8(kSequence)
      .Uint16(static_cast<uint16_t>(command.code))
      .Uint8(static_cast<uint8_t>(command.payload.size()))
      .Bytes(command.payload)
      .Uint8(kEndByte)
      .Take();
}

Result<size_t> ValidateBytes(std::string_view bytes) {
  if (bytes.size() < kMinFrameSize) return kErrFrameTooShort;

  const Header header = ReadHeader(bytes);
  if (header.control >> kFrameTypeShift > kBroadcast) return kErrInvalidFrameType;
  if ((header.control & kReservedBits) != 0) return kErrInvalidFrameHeader;
  // The top four bits are the category: 0x4801 gives 4 and is refused, 0x3801 gives 3 and passes.
  if (header.code >> kCategoryShift > kLastCategory) return kErrInvalidCommand;

  // With a payload of 2 bytes this is 6 + 2 = 8, and the end byte is at index 7.
  const size_t size = kMinFrameSize + header.payload_size;
  if (bytes.size() < size) return kErrIncompletePayload;
  if (ByteAt(bytes, size - 1) != kEndByte) return kErrInvalidChecksum;
  return size;
}

Result<Reply> ParseReply(std::string_view bytes, DeviceInfoLayout layout) {
  const size_t size = TRY(ValidateBytes(bytes));
  const Header header = ReadHeader(bytes);
  if ((header.code & kReplyFlag) == 0) return kErrNotResponse;

  const auto code = static_cast<CommandCode>(header.code & ~kReplyFlag);
  Payload payload =
      TRY(UnmarshalPayload(code, bytes.substr(kHeaderSize, header.payload_size), layout));
  return Reply{code, std::move(payload), size};
}

}  // namespace velmor::zigbee_v1
