/*
 * Writes and reads frames whose length field counts the payload and the checksum but not the
 * preamble. ParseFrame() checks size, header, length and checksum in that order before it decodes
 * anything. When it fails, MayBeginFrame() tells whether more bytes could still complete the
 * frame.
 */
#include "devices/serial/sensors/protocol/omron.h"

#include "base/bytes.h"
#include "devices/serial/sensors/protocol/checksum.h"

namespace velmor::omron {
namespace {

using sensors::Checksum;
using sensors::kModbusChecksum;

constexpr std::string_view kHeader = "RB";
constexpr size_t kEmptyFrameSize = kPreambleSize + Checksum::kSize;
constexpr size_t kCommandAndAddressSize = 3;

// The sound frame at the start of `bytes`.
Result<std::string_view> ValidateFrame(std::string_view bytes) {
  if (bytes.size() < kEmptyFrameSize) return Error("frame too short");

  ByteReader reader(bytes, ByteOrder::kLittle);
  if (reader.Bytes(kHeader.size()) != kHeader) return Error("invalid header");

  const size_t length = reader.Uint16();
  if (length > reader.Remaining()) return Error("data too short");

  // Bytes behind the frame are left out, or they would spoil the checksum.
  const std::string_view frame = bytes.substr(0, kPreambleSize + length);
  if (!kModbusChecksum.Ends(frame)) return Error("checksum unmatch");
  return frame;
}

}  // namespace

std::string FrameBytes(const Payload& payload) {
  ByteWriter writer(ByteOrder::kLittle);
  // A read without data has length 3 + 0 + 2 = 5.
  writer.Bytes(kHeader).Uint(kCommandAndAddressSize + payload.data.size() + Checksum::kSize, 2);
  writer.Uint8(static_cast<uint8_t>(payload.command)).Uint16(payload.address).Bytes(payload.data);
  return kModbusChecksum.Append(writer.Data());
}

bool MayBeginFrame(std::string_view bytes) {
  // A lone "R", or nothing at all, still matches the header as far as it goes.
  if (!kHeader.starts_with(bytes.substr(0, kHeader.size()))) return false;
  if (bytes.size() < kPreambleSize) return true;

  ByteReader reader(bytes.substr(kHeader.size()), ByteOrder::kLittle);
  // If the announced bytes are all there, waiting cannot mend the frame.
  return kPreambleSize + reader.Uint16() > bytes.size();
}

Result<Frame> ParseFrame(std::string_view bytes) {
  const std::string_view frame = TRY(ValidateFrame(bytes));
  if (frame.size() <= kEmptyFrameSize) return Frame{std::nullopt, frame.size()};

  ByteReader reader(frame.substr(kPreambleSize, frame.size() - kEmptyFrameSize),
                    ByteOrder::kLittle);
  // Braces evaluate from left to right, so the reads follow the order on the line.
  const Payload payload{.command = Command{reader.Uint8()},
                        .address = reader.Uint16(),
                        .data = std::string(reader.Rest())};
  if (!reader.Check()) return Error("payload too short");
  return Frame{payload, frame.size()};
}

}  // namespace velmor::omron
