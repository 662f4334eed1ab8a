#include "tools/cast/message.h"

#include "base/bytes.h"

namespace velmor::cast {
namespace {

constexpr size_t kLengthSize = 4;
constexpr size_t kMaxMessageSize = 65536;

enum FieldNumber { kVersion = 1, kSource, kDestination, kChannel, kPayloadType, kTextPayload };
enum WireType { kVarint = 0, kLengthDelimited = 2 };
constexpr int kWireTypeBits = 3;

constexpr int kVarintBits = 7;
constexpr uint8_t kVarintGoesOn = 0x80;

void WriteVarint(ByteWriter& writer, uint64_t number) {
  for (; number >= kVarintGoesOn; number >>= kVarintBits) writer.Uint8(number | kVarintGoesOn);
  writer.Uint8(number);
}

Result<uint64_t> ReadVarint(ByteReader& reader) {
  uint64_t number = 0;
  for (int shift = 0; shift < 64; shift += kVarintBits) {
    const uint64_t byte = reader.Uint8();
    TRY(reader.Check());
    number |= (byte & ~kVarintGoesOn) << shift;
    if (byte < kVarintGoesOn) return number;
  }
  return Error("number too long");
}

Result<Message> DecodeFields(ByteReader reader) {
  Message message;
  while (reader.Remaining() > 0) {
    const uint64_t tag = TRY(ReadVarint(reader));
    const uint64_t number = TRY(ReadVarint(reader));
    const uint64_t wire_type = tag % (1 << kWireTypeBits);
    if (wire_type == kVarint) continue;
    if (wire_type != kLengthDelimited || number > reader.Remaining()) return Error("bad field");

    const std::string_view text = reader.Bytes(number);
    const uint64_t field = tag >> kWireTypeBits;
    if (field == kSource) message.source = text;
    if (field == kDestination) message.destination = text;
    if (field == kChannel) message.channel = text;
    if (field == kTextPayload) message.payload = text;
  }
  return message;
}

}  // namespace

std::string EncodeMessage(const Message& message) {
  ByteWriter fields(ByteOrder::kBig);
  const auto write_zero = [&](FieldNumber field) {
    fields.Uint8(field << kWireTypeBits | kVarint).Uint8(0);
  };
  const auto write_text = [&](FieldNumber field, std::string_view text) {
    fields.Uint8(field << kWireTypeBits | kLengthDelimited);
    WriteVarint(fields, text.size());
    fields.Bytes(text);
  };

  write_zero(kVersion);
  write_text(kSource, message.source);
  write_text(kDestination, message.destination);
  write_text(kChannel, message.channel);
  write_zero(kPayloadType);  // Text.
  write_text(kTextPayload, message.payload);
  return ByteWriter(ByteOrder::kBig).Uint32(fields.Data().size()).Bytes(fields.Data()).Take();
}

Result<Message> ReadMessage(Reader& stream) {
  const std::string prefix = TRY(ReadExactly(stream, kLengthSize));
  const size_t length = ByteReader(prefix, ByteOrder::kBig).Uint32();
  if (length > kMaxMessageSize) return Errorf(kErrTooLarge, "cast message of {} bytes", length);
  const std::string fields = TRY(ReadExactly(stream, length));
  return TRY(DecodeFields(ByteReader(fields, ByteOrder::kBig)), "malformed cast message");
}

}  // namespace velmor::cast
