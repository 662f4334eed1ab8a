// EnOcean Serial Protocol 3, which a dongle speaks on its port. A packet is a sync byte, a header
// with its checksum, the data, optional data, and a checksum over those two.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "devices/serial/enocean/protocol/telegram.h"

namespace velmor::esp {

inline constexpr ErrorKind kErrNotSupport{"not support"};

// The sync byte, the header and the two checksums.
inline constexpr size_t kPacketOverhead = 7;
inline constexpr size_t kMaxPacketSize = kPacketOverhead + UINT16_MAX + UINT8_MAX;

enum class PacketType : uint8_t {
  kRadioErp1 = 1,
  kResponse = 2,
  kRadioSubTelegram = 3,
  kEvent = 4,
  kCommonCommand = 5,
  kSmartAckCommand = 6,
  kRemoteManagementCommand = 7,
  kRadioMessage = 9,
  kRadioErp2 = 10,
  kConfigCommand = 11,
  kCommandAccepted = 12,
  kRadio802154 = 16,
  kCommand24 = 17,
};

enum class CommandCode : uint8_t { kReadVersion = 3 };

enum class ReturnCode : uint8_t {
  kOk,
  kError,
  kNotSupported,
  kWrongParameter,
  kOperationDenied,
  kLockSet,
  kBufferTooSmall,
  kNoFreeBuffer,
};

std::string ToString(PacketType type);
std::string ToString(ReturnCode code);

// The dongle's answer to a packet.
struct Response {
  ReturnCode code = ReturnCode::kOk;
  std::string data;  // A failure has none.

  std::string ToString() const;
};

// The data of the response to CommandCode::kReadVersion.
struct ResponseReadVersion {
  std::string app_version;
  std::string api_version;
  std::string chip_id;  // As in "01-80-2A-3F".
  std::string chip_version;
  std::string description;

  static Result<ResponseReadVersion> Parse(std::string_view data);

  std::string ToString() const;
};

// A received packet. The data of types that the hub has no use for is not decoded.
struct Packet {
  using Data = std::variant<std::monostate, Response, erp::Erp1Telegram, erp::Erp2Telegram>;

  PacketType type{};
  Data data;
  std::string optional;
  size_t size = 0;  // On the line.
};

// Decodes the packet at the very start of `bytes`. Fails with devices::kErrDataTooShort while it is
// incomplete, and also when its checksums are good but its content is not.
Result<Packet> ParsePacket(std::string_view bytes);

// Whether `bytes` are the start of a packet still to come: what has come of its header is sound and
// they are shorter than the packet that it announces.
bool MayBeginPacket(std::string_view bytes);

// A packet to send.
struct Request {
  PacketType type{};
  std::string bytes;
};

Request CommandRequest(CommandCode code);

// Asks the dongle to put `telegram` on the air.
Result<Request> TelegramRequest(const erp::Erp2Telegram& telegram);

}  // namespace velmor::esp
