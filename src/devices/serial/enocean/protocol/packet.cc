#include "devices/serial/enocean/protocol/packet.h"

#include "base/bytes.h"
#include "base/crc.h"
#include "base/name_table.h"
#include "base/text.h"
#include "devices/common/decoders/too_short.h"

namespace velmor::esp {
namespace {

using devices::kErrDataTooShort;

constexpr uint8_t kSyncByte = 0x55;
constexpr size_t kHeaderSize = 4;

// Three sub-telegrams, and the signal strength that stands for "sending".
constexpr std::string_view kDefaultOptionalData = "\x03\xFF";

constexpr Named<PacketType> kPacketTypes[] = {
    {PacketType::kRadioErp1, "RADIO_ERP1"},
    {PacketType::kResponse, "RESPONSE"},
    {PacketType::kRadioSubTelegram, "RADIO_SUB_TEL"},
    {PacketType::kEvent, "EVENT"},
    {PacketType::kCommonCommand, "COMMAND_COMMAND"},
    {PacketType::kSmartAckCommand, "SMART_ACK_COMMAND"},
    {PacketType::kRemoteManagementCommand, "REMOTE_MAN_COMMAND"},
    {PacketType::kRadioMessage, "RADIO_MESSAGE"},
    {PacketType::kRadioErp2, "RADIO_ERP2"},
    {PacketType::kConfigCommand, "CONFIG_COMMAND"},
    {PacketType::kCommandAccepted, "COMMAND_ACCEPTED"},
    {PacketType::kRadio802154, "RADIO_802_15_4"},
    {PacketType::kCommand24, "COMMAND_2_4"},
};

constexpr Named<ReturnCode> kReturnCodes[] = {
    {ReturnCode::kOk, "OK"},
    {ReturnCode::kError, "Error"},
    {ReturnCode::kNotSupported, "Not supported"},
    {ReturnCode::kWrongParameter, "Wrong parameter"},
    {ReturnCode::kOperationDenied, "Operation denied"},
    {ReturnCode::kLockSet, "Lock set"},
    {ReturnCode::kBufferTooSmall, "Buffer too small"},
    {ReturnCode::kNoFreeBuffer, "No free buffer"},
};

// Reads `size` bytes and the checksum that follows them.
Result<std::string_view> ReadChecked(ByteReader& reader, size_t size,
                                     std::string_view checksum_name) {
  const std::string_view bytes = reader.Bytes(size);
  const uint8_t received = reader.Uint8();
  if (!reader.Check()) return kErrDataTooShort;

  const uint8_t computed = kCrc8(bytes);
  if (computed != received) {
    return Errorf("invalid {}: actual: {:02X}, expect: {:02X}", checksum_name, computed, received);
  }
  return bytes;
}

Result<Response> ParseResponse(std::string_view bytes) {
  if (bytes.empty()) return kErrDataTooShort;

  const ReturnCode code{ByteAt(bytes, 0)};
  return Response{code, code == ReturnCode::kOk ? std::string(bytes.substr(1)) : std::string()};
}

Result<Packet::Data> ParseData(PacketType type, std::string_view bytes) {
  switch (type) {
    case PacketType::kRadioErp1:
      return Packet::Data(TRY(erp::ParseErp1(bytes), "failed to parse erp1 telegram"));
    case PacketType::kRadioErp2:
      return Packet::Data(TRY(erp::ParseErp2(bytes), "failed to parse erp2 telegram"));
    case PacketType::kResponse:
      return Packet::Data(TRY(ParseResponse(bytes), "failed to parse response"));
    case PacketType::kCommonCommand:
      return kErrNotSupport;
    default:
      return Packet::Data();
  }
}

std::string ReadVersion(ByteReader& reader) {
  std::vector<std::string> numbers(4);
  for (std::string& number : numbers) number = std::to_string(reader.Uint8());
  return Join(numbers, ".");
}

Request BuildRequest(PacketType type, std::string_view data, std::string_view optional) {
  const std::string header = ByteWriter(ByteOrder::kBig)
                                 .Uint(data.size(), 2)
                                 .Uint(optional.size(), 1)
                                 .Uint8(static_cast<uint8_t>(type))
                                 .Take();
  const std::string body = Join({data, optional}, "");

  ByteWriter writer(ByteOrder::kBig);
  writer.Uint8(kSyncByte).Bytes(header).Uint8(kCrc8(header)).Bytes(body).Uint8(kCrc8(body));
  return {type, writer.Take()};
}

}  // namespace

std::string ToString(PacketType type) {
  if (const auto name = FindName(kPacketTypes, type)) return std::string(*name);
  return fmt::format("{:02X}", static_cast<int>(type));
}

std::string ToString(ReturnCode code) {
  if (const auto text = FindName(kReturnCodes, code)) return std::string(*text);
  return std::to_string(static_cast<int>(code));
}

std::string Response::ToString() const {
  return fmt::format("&{{ReturnCode: {}, Data: [{}]}}", esp::ToString(code), DumpBytes(data));
}

Result<ResponseReadVersion> ResponseReadVersion::Parse(std::string_view data) {
  constexpr std::string_view kFiller("\0", 1);

  ByteReader reader(data, ByteOrder::kBig);
  ResponseReadVersion version{.app_version = ReadVersion(reader),
                              .api_version = ReadVersion(reader),
                              .chip_id = erp::DashedHex(reader.Bytes(4)),
                              .chip_version = ReadVersion(reader),
                              .description = std::string(Trim(reader.Bytes(16), kFiller))};
  if (!reader.Check()) return kErrDataTooShort;
  return version;
}

std::string ResponseReadVersion::ToString() const {
  return fmt::format("&{{AppVersion:{} APIVersion:{} ChipID:{} ChipVersion:{} Description:{}}}",
                     app_version, api_version, chip_id, chip_version, description);
}

Result<Packet> ParsePacket(std::string_view bytes) {
  if (bytes.size() < kPacketOverhead) return kErrDataTooShort;

  ByteReader reader(bytes, ByteOrder::kBig);
  const uint8_t sync = reader.Uint8();
  if (sync != kSyncByte) return Errorf("invalid sync byte: {:02X}", sync);

  ByteReader header(TRY(ReadChecked(reader, kHeaderSize, "CRC8H")), ByteOrder::kBig);
  const size_t data_length = header.Uint16();
  const size_t optional_length = header.Uint8();
  const PacketType type{header.Uint8()};

  const std::string_view body = TRY(ReadChecked(reader, data_length + optional_length, "CRC8D"));
  Packet::Data data = TRY(ParseData(type, body.substr(0, data_length)));
  return Packet{.type = type,
                .data = std::move(data),
                .optional = std::string(body.substr(data_length)),
                .size = kPacketOverhead + body.size()};
}

bool MayBeginPacket(std::string_view bytes) {
  constexpr size_t kHeaderEnd = 1 + kHeaderSize + 1;
  if (bytes.empty()) return true;
  if (static_cast<uint8_t>(bytes[0]) != kSyncByte) return false;
  if (bytes.size() < kHeaderEnd) return true;

  ByteReader reader(bytes.substr(1), ByteOrder::kBig);
  if (!ReadChecked(reader, kHeaderSize, "CRC8H")) return false;
  ByteReader header(bytes.substr(1, kHeaderSize), ByteOrder::kBig);
  const size_t data_length = header.Uint16();
  return kPacketOverhead + data_length + header.Uint8() > bytes.size();
}

Request CommandRequest(CommandCode code) {
  return BuildRequest(PacketType::kCommonCommand, std::string(1, static_cast<char>(code)), {});
}

Result<Request> TelegramRequest(const erp::Erp2Telegram& telegram) {
  const std::string data = TRY(erp::MarshalErp2(telegram), "marshal data error");
  if (data.size() > UINT16_MAX) return Error("marshal data error: telegram too long");
  return BuildRequest(PacketType::kRadioErp2, data, kDefaultOptionalData);
}

}  // namespace velmor::esp
