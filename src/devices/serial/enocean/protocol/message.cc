#include "devices/serial/enocean/protocol/message.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/name_table.h"
#include "base/text.h"

namespace velmor::erp {
namespace {

constexpr size_t kLongestAddress = 6;

constexpr Named<Rorg> kDescriptions[] = {
    {Rorg::kSecure, "Secure telegram"},
    {Rorg::kSecureEncapsulated, "Secure telegram with encapsulation"},
    {Rorg::kDecryptedSecure, "Decrypted secure telegram"},
    {Rorg::kSecureTeachIn, "Secure Teach-In"},
    {Rorg::kChainedData, "Chained data message"},
    {Rorg::kFourByte, "4BS telegram"},
    {Rorg::kAcknowledge, "ACK"},
    {Rorg::kGpTeachInRequest, "Generic Profiles Teach-in request"},
    {Rorg::kGpTeachInResponse, "Generic Profiles Teach-in response"},
    {Rorg::kGpCompleteData, "Generic Profiles Complete data"},
    {Rorg::kGpSelectiveData, "Generic Profiles selective data"},
    {Rorg::kSysEx, "SYS_EX telegram"},
    {Rorg::kSmartAckLearnRequest, "Smart Ack Learn request telegram"},
    {Rorg::kSmartAckLearnAnswer, "Smart Ack Learn Answer"},
    {Rorg::kSmartAckSignal, "Smart Acknowledge Signal telegram"},
    {Rorg::kManufacturerSpecific, "Manufacturer Specific Communication"},
    {Rorg::kVariableLength, "Variable length data telegram"},
    {Rorg::kUniversalTeachIn, "Universal Teach-In EEP based"},
    {Rorg::kOneByte, "1BS telegram"},
    {Rorg::kRepeatedSwitch, "RPS telegram"},
};

// The learn bit is set in data, and clear in a teach-in.
bool HasClearLearnBit(std::string_view data, size_t index) {
  constexpr uint8_t kLearnBit = 0x08;
  return index < data.size() && (ByteAt(data, index) & kLearnBit) == 0;
}

// Nothing when the teach-in does not name its profile, which is then to be chosen by hand: its
// first two bytes are no function and type then.
std::optional<eep::Profile> ProfileFromFourBytes(std::string_view data) {
  constexpr size_t kLearnTypeIndex = 3;
  constexpr uint8_t kNamesProfile = 0x80;
  if (data.size() > kLearnTypeIndex && (ByteAt(data, kLearnTypeIndex) & kNamesProfile) == 0) {
    return std::nullopt;
  }
  ByteReader reader(data, ByteOrder::kBig);
  return eep::Profile{.rorg = static_cast<uint8_t>(Rorg::kFourByte),
                      .func = static_cast<uint8_t>(reader.Bits(6)),
                      .type = static_cast<uint8_t>(reader.Bits(7))};
}

}  // namespace

Result<ModuleId> ModuleId::FromString(std::string_view text) {
  constexpr std::string_view kPadding("\0\0", 2);

  std::string bytes = BytesFromDump(ReplaceAll(text, "-", " "));
  if (bytes.empty() || bytes.size() % 2 != 0 || bytes.size() > kLongestAddress) {
    return kErrInvalidLength;
  }

  while (bytes.size() > kPadding.size() && bytes.starts_with(kPadding)) {
    bytes.erase(0, kPadding.size());
  }
  return ModuleId{bytes};
}

std::string ModuleId::ToString() const {
  if (bytes.empty()) return {};

  const size_t padding = kLongestAddress - std::min(bytes.size(), kLongestAddress);
  return DashedHex(std::string(padding, '\0') + bytes);
}

std::string DashedHex(std::string_view bytes) { return ReplaceAll(DumpBytes(bytes), " ", "-"); }

std::string Describe(Rorg rorg) {
  if (const auto description = FindName(kDescriptions, rorg)) return std::string(*description);
  return fmt::format("Original R-ORG - {:02X}", static_cast<int>(rorg));
}

bool Message::IsTeachIn() const {
  if (rorg == Rorg::kOneByte) return HasClearLearnBit(data, 0);
  if (rorg == Rorg::kFourByte) return HasClearLearnBit(data, 3);
  return rorg == Rorg::kUniversalTeachIn || rorg == Rorg::kGpTeachInRequest;
}

Result<std::optional<enocean::DeviceProfile>> Message::TeachInProfile() const {
  using Announced = std::optional<enocean::DeviceProfile>;
  constexpr eep::Profile kSingleInputContact{0xD5, 0x00, 0x01};

  if (!IsTeachIn()) return kErrNonTeachInMessage;
  if (rorg == Rorg::kOneByte) return Announced(kSingleInputContact);
  if (rorg == Rorg::kFourByte) {
    const std::optional<eep::Profile> profile = ProfileFromFourBytes(data);
    return profile ? Announced(*profile) : Announced();
  }
  if (rorg == Rorg::kUniversalTeachIn) {
    return Announced(TRY(eep::ParseUteMessage(data), "unable to parse EEP profile"));
  }

  const gp::TeachInRequest request = TRY(gp::ParseRequest(data), "unable to parse GP profile");
  return request.profile.definitions.empty() ? Announced() : Announced(request.profile);
}

std::string Message::ToString() const {
  return fmt::format("{{Originator:{} Type:{} Data:[{}]}}", originator.ToString(), Describe(rorg),
                     DumpBytes(data));
}

}  // namespace velmor::erp
