// What both generations of the EnOcean radio protocol carry: who sent which kind of data, and
// whether that is a teach-in.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/serial/enocean/profiles/profile.h"

namespace velmor::erp {

inline constexpr ErrorKind kErrInvalidLength{"module ID can only be 2, 4 or 6 byte long"};
inline constexpr ErrorKind kErrNonTeachInMessage{"not a teach-in message"};

// The address of a radio module.
struct ModuleId {
  std::string bytes = {};  // Empty when a telegram names nobody.

  // Reads hexadecimal digits, with or without dashes, and drops the padding of ToString().
  static Result<ModuleId> FromString(std::string_view text);

  // The device id, padded to six groups: "00-00-01-80-2A-3F". Empty for no address.
  std::string ToString() const;

  bool operator==(const ModuleId&) const = default;
};

// Bytes as upper-case pairs of hexadecimal digits with dashes between them.
std::string DashedHex(std::string_view bytes);

// The kind of a telegram (R-ORG). One that its protocol does not have is kUnknown.
enum class Rorg : uint8_t {
  kUnknown = 0x00,
  kSecure = 0x30,
  kSecureEncapsulated = 0x31,
  kDecryptedSecure = 0x32,
  kSecureTeachIn = 0x35,
  kChainedData = 0x40,
  kFourByte = 0xA5,
  kAcknowledge = 0xA8,
  kGpTeachInRequest = 0xB0,
  kGpTeachInResponse = 0xB1,
  kGpCompleteData = 0xB2,
  kGpSelectiveData = 0xB3,
  kSysEx = 0xC5,
  kSmartAckLearnRequest = 0xC6,
  kSmartAckLearnAnswer = 0xC7,
  kSmartAckSignal = 0xD0,
  kManufacturerSpecific = 0xD1,
  kVariableLength = 0xD2,
  kUniversalTeachIn = 0xD4,
  kOneByte = 0xD5,
  kRepeatedSwitch = 0xF6,
};

// For logs: "4BS telegram".
std::string Describe(Rorg rorg);

// The content of one telegram, or of a chain of them.
struct Message {
  ModuleId originator;
  Rorg rorg = Rorg::kUnknown;
  std::string data;

  bool IsTeachIn() const;

  // The profile that the teach-in announces; nothing for a generic one without a usable channel.
  // Fails with kErrNonTeachInMessage, or when the announcement cannot be read.
  Result<std::optional<enocean::DeviceProfile>> TeachInProfile() const;

  // For logs.
  std::string ToString() const;
};

}  // namespace velmor::erp
