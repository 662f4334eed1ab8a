/*
 * Turns frames into bytes and back, with a fixed eight-byte header ahead of the data.
 */
#include "platform/bus/mux/frame.h"

#include <array>

#include "base/bytes.h"

namespace velmor::mux {
namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 8;

}  // namespace

void AppendFrame(std::string& wire, FrameCommand command, uint32_t stream, std::string_view data) {
  ByteWriter header(ByteOrder::kLittle);
  header.Uint8(kVersion).Uint8(static_cast<uint8_t>(command));
  // Sixteen bits hold at most 65,535, so data beyond that would be cut to a wrong length and put
  // the reader out of step.
  header.Uint16(static_cast<uint16_t>(data.size())).Uint32(stream);
  wire.append(header.Data()).append(data);
}

Result<Frame> ReadFrame(Reader& wire) {
  std::array<char, kHeaderSize> bytes{};
  TRY(ReadFull(wire, bytes));
  ByteReader header({bytes.data(), bytes.size()}, ByteOrder::kLittle);
  const uint8_t version = header.Uint8();
  const auto command = static_cast<FrameCommand>(header.Uint8());
  if (version != kVersion || command > FrameCommand::kKeepAlive) return Error("invalid protocol");

  const uint16_t length = header.Uint16();
  std::string data = TRY(ReadExactly(wire, length));
  // The header was read whole, so its identifier can be taken after the data, but must be taken
  // after the length.
  return Frame{.command = command, .stream = header.Uint32(), .data = std::move(data)};
}

}  // namespace velmor::mux
