#include "base/hardware_address.h"

#include <fmt/format.h>

#include "base/text.h"

namespace velmor {
namespace {

constexpr size_t kShortestText = 14;  // "0000.0000.0000"

bool IsAddressLength(size_t bytes) { return bytes == 6 || bytes == 8 || bytes == 20; }

// The byte that two hexadecimal digits at `at` spell, or -1.
int HexByte(std::string_view text, size_t at) {
  const int high = HexDigitValue(text[at]);
  const int low = HexDigitValue(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Reads `text` as runs of `digits` hexadecimal digits, each followed by `separator` but the last.
bool ReadGroups(std::string_view text, size_t digits, char separator, HardwareAddress& address) {
  for (size_t at = 0; at < text.size(); at += digits + 1) {
    if (at + digits > text.size()) return false;
    if (at + digits < text.size() && text[at + digits] != separator) return false;
    for (size_t pair = 0; pair < digits; pair += 2) {
      const int byte = HexByte(text, at + pair);
      if (byte < 0) return false;
      address.push_back(static_cast<uint8_t>(byte));
    }
  }
  return true;
}

}  // namespace

Result<HardwareAddress> ParseHardwareAddress(std::string_view text) {
  const auto invalid = [text] {
    return Error(kErrInvalidHardwareAddress, fmt::format("address {}: invalid MAC address", text));
  };
  if (text.size() < kShortestText) return invalid();

  size_t digits = 0;
  char separator = 0;
  if (text[2] == ':' || text[2] == '-') {
    if ((text.size() + 1) % 3 != 0) return invalid();
    digits = 2;
    separator = text[2];
  } else if (text[4] == '.') {
    if ((text.size() + 1) % 5 != 0) return invalid();
    digits = 4;
    separator = '.';
  } else {
    return invalid();
  }
  const size_t bytes = (text.size() + 1) / (digits + 1) * (digits / 2);
  if (!IsAddressLength(bytes)) return invalid();

  HardwareAddress address;
  address.reserve(bytes);
  if (!ReadGroups(text, digits, separator, address)) return invalid();
  return address;
}

std::string FormatHardwareAddress(const HardwareAddress& address) {
  std::string text;
  for (const uint8_t byte : address) {
    if (!text.empty()) text += ':';
    text += fmt::format("{:02x}", byte);
  }
  return text;
}

}  // namespace velmor
