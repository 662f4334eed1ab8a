/*
 * Turns the bytes of radio telegrams into structs, and ERP2 structs back into bytes. ParseErp2
 * chooses the form by length: up to six bytes have no header, longer input starts with one whose
 * codes are looked up in the tables below. MarshalErp2 searches the same tables backwards, so a
 * row's position is its code on the air, and moving a row changes both directions at once.
 */
#include "devices/serial/enocean/protocol/telegram.h"

#include <algorithm>
#include <iterator>

#include "base/bytes.h"
#include "devices/common/decoders/too_short.h"

namespace velmor::erp {
namespace {

constexpr size_t kErp1AddressSize = 4;
// The kind, the address and the status make 6 bytes, so a telegram of exactly 6 is accepted with
// empty data.
constexpr size_t kErp1Overhead = 1 + kErp1AddressSize + 1;
constexpr size_t kLongestShortForm = 6;

// By the telegram type of an ERP2 header. ERP1 has these kinds, and none of the extended ones.
constexpr Rorg kTelegramTypes[] = {
    Rorg::kRepeatedSwitch,       Rorg::kOneByte,         Rorg::kFourByte,
    Rorg::kSmartAckSignal,       Rorg::kVariableLength,  Rorg::kUniversalTeachIn,
    Rorg::kManufacturerSpecific, Rorg::kSecure,          Rorg::kSecureEncapsulated,
    Rorg::kSecureTeachIn,        Rorg::kGpSelectiveData, Rorg::kAcknowledge};

// The telegram type which says that an extended type follows.
constexpr uint8_t kExtendedTypeAvailable = 15;

// The index is the byte that follows the header: kChainedData is written as 3 and kGpCompleteData
// as 7.
constexpr Rorg kExtendedTypes[] = {Rorg::kSysEx,
                                   Rorg::kSmartAckLearnRequest,
                                   Rorg::kSmartAckLearnAnswer,
                                   Rorg::kChainedData,
                                   Rorg::kDecryptedSecure,
                                   Rorg::kGpTeachInRequest,
                                   Rorg::kGpTeachInResponse,
                                   Rorg::kGpCompleteData};

struct AddressSizes {
  size_t originator = 0;
  size_t destination = 0;

  bool operator==(const AddressSizes&) const = default;
};

// By the header's address control.
constexpr AddressSizes kAddressSizes[] = {{3, 0}, {4, 0}, {4, 4}, {6, 0}};

// A code beyond its table stands for nothing: no known kind, no addresses.
template <typename Row, size_t kRows>
Row RowOf(const Row (&table)[kRows], uint64_t code) {
  // A header can carry codes that have no row, such as address control 5 where the table ends at
  // 3. Such a telegram still parses, with its would-be address left in the data.
  return code < kRows ? table[code] : Row{};
}

template <typename Row, size_t kRows>
std::optional<uint8_t> CodeOf(const Row (&table)[kRows], const Row& row) {
  const Row* found = std::ranges::find(table, row);
  if (found == std::end(table)) return std::nullopt;
  return static_cast<uint8_t>(found - table);
}

// It has no header: an address of up to four bytes, and the state of a switch.
Erp2Telegram ParseShortForm(std::string_view bytes) {
  // One byte is all address, three split into 2 + 1, and six into 4 + 2. The input must not be
  // empty: the subtraction would wrap around, and the substr below would start past the end.
  const size_t address_size = std::clamp<size_t>(bytes.size() - 1, 1, 4);
  return {.message = {.originator = {std::string(bytes.substr(0, address_size))},
                      .rorg = Rorg::kRepeatedSwitch,
                      .data = std::string(bytes.substr(address_size))}};
}

Chaining ReadChaining(ByteReader& reader) {
  Chaining chaining;
  // The sequence takes the upper two bits and the index the lower six, so 0x40 is sequence 1,
  // index 0. Only then do three more bytes follow: the total length and the kind of the joined
  // message.
  chaining.sequence_code = static_cast<uint8_t>(reader.Bits(2));
  chaining.index = static_cast<uint8_t>(reader.Bits(6));
  if (chaining.index == 0) {
    chaining.total_length = reader.Uint16();
    chaining.rorg = Rorg{reader.Uint8()};
  }
  return chaining;
}

void WriteChaining(ByteWriter& writer, const Chaining& chaining) {
  // The index must stay below 64, or it would run into the bits of the sequence code.
  writer.Uint8(static_cast<uint8_t>(chaining.sequence_code << 6 | chaining.index));
  if (chaining.index == 0) {
    writer.Uint16(chaining.total_length).Uint8(static_cast<uint8_t>(chaining.rorg));
  }
}

Result<Erp2Telegram> ParseLongForm(std::string_view bytes) {
  ByteReader reader(bytes, ByteOrder::kBig);
  // The header holds 3 bits of address control, 1 bit for an extended header and 4 bits of type.
  // 0x4F is 010 0 1111: two addresses of four bytes each, no extended header, and an extended type
  // to come.
  const AddressSizes sizes = RowOf(kAddressSizes, reader.Bits(3));
  const bool has_extended_header = reader.Bit();
  const uint64_t type = reader.Bits(4);
  // This byte is stepped over and not kept, but it must be consumed before the extended type,
  // which comes after it.
  if (has_extended_header) reader.Skip(1);

  Erp2Telegram telegram;
  Message& message = telegram.message;
  message.rorg = type == kExtendedTypeAvailable ? RowOf(kExtendedTypes, reader.Uint8())
                                                : RowOf(kTelegramTypes, type);
  message.originator.bytes = reader.Bytes(sizes.originator);
  telegram.destination.bytes = reader.Bytes(sizes.destination);
  if (message.rorg == Rorg::kChainedData) telegram.chaining = ReadChaining(reader);
  // The data runs to the end of the telegram and so takes in the checksum, which ContentOf removes
  // later.
  message.data = reader.Rest();
  telegram.ends_in_checksum = true;

  // The reads above are not checked one by one. A telegram that ended too early in any of them is
  // refused here, before its half-filled struct can leave the function.
  if (!reader.Check()) return Error(devices::kErrDataTooShort).Wrap("parse ERP2 telegram failed");
  return telegram;
}

}  // namespace

Result<Erp1Telegram> ParseErp1(std::string_view bytes) {
  if (bytes.size() < kErp1Overhead) return Error("data too short");

  ByteReader reader(bytes, ByteOrder::kBig);
  Erp1Telegram telegram;
  const Rorg rorg{reader.Uint8()};
  // The extended kinds are not in this table, so they become kUnknown here, as does any other byte
  // without a row. The telegram itself is still accepted.
  telegram.message.rorg = CodeOf(kTelegramTypes, rorg) ? rorg : Rorg::kUnknown;
  // The address and status are counted from the end, and the data is what remains: 10 bytes give 4
  // of data. The length check above keeps this subtraction from wrapping around.
  telegram.message.data = reader.Bytes(bytes.size() - kErp1Overhead);
  telegram.message.originator.bytes = reader.Bytes(kErp1AddressSize);
  telegram.status = reader.Uint8();
  return telegram;
}

Result<Erp2Telegram> ParseErp2(std::string_view bytes) {
  if (bytes.empty()) return Error("parse ERP2 telegram failed: invalid data length: 0");
  if (bytes.size() <= kLongestShortForm) return ParseShortForm(bytes);
  return ParseLongForm(bytes);
}

Message ContentOf(const Erp2Telegram& telegram) {
  Message message = telegram.message;
  // The data of a long form can be empty when the addresses use up all bytes, and pop_back on an
  // empty string is undefined.
  if (telegram.ends_in_checksum && !message.data.empty()) message.data.pop_back();
  return message;
}

Result<std::string> MarshalErp2(const Erp2Telegram& telegram) {
  const Message& message = telegram.message;
  // The two lengths must match a row as a pair. A two-byte originator, as the short form can
  // yield, has none and is refused.
  const std::optional<uint8_t> address_control =
      CodeOf(kAddressSizes,
             AddressSizes{message.originator.bytes.size(), telegram.destination.bytes.size()});
  if (!address_control) return Error("invalid control access value");

  const std::optional<uint8_t> type = CodeOf(kTelegramTypes, message.rorg);
  const std::optional<uint8_t> extended_type = CodeOf(kExtendedTypes, message.rorg);
  if (!type && !extended_type) return Error("must specify telegram type");

  ByteWriter writer(ByteOrder::kBig);
  // A kind from the first table puts its own code here. One from the second puts 15, and its code
  // follows as a byte of its own: address control 2 gives 2 << 5 | 15 = 0x4F.
  writer.Uint8(static_cast<uint8_t>(*address_control << 5 | type.value_or(kExtendedTypeAvailable)));
  if (extended_type) writer.Uint8(*extended_type);
  writer.Bytes(message.originator.bytes).Bytes(telegram.destination.bytes);
  // This depends on the chaining field and not on the kind, so whoever builds a kChainedData
  // telegram must fill it, or the reader will take the first data bytes for it.
  if (telegram.chaining) WriteChaining(writer, *telegram.chaining);
  // The data goes out as it stands, so a parsed long form keeps the checksum byte it came with.
  return writer.Bytes(message.data).Take();
}

}  // namespace velmor::erp
