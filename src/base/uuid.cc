/*
 * Makes, reads and prints 16-byte UUIDs. Both makers start from random bytes with the version and
 * variant bits set, and the time-ordered one then overwrites the front with a clock value. Parsing
 * first strips braces or prefix, then reads two digits for each byte; it shares with printing one
 * rule for where groups begin.
 */
#include "base/uuid.h"

#include <strings.h>

#include <charconv>

#include "base/random.h"

namespace velmor {
namespace {

constexpr size_t kVersionByte = 6;
constexpr size_t kVariantByte = 8;
constexpr size_t kTimeBytes = 6;
constexpr size_t kBareLength = 32;
constexpr size_t kHyphenatedLength = 36;
constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::string_view kDigits = "0123456789abcdef";

// Groups of 4, 2, 2, 2 and 6 bytes print as 8-4-4-4-12 digits.
bool StartsGroup(size_t byte) { return byte == 4 || byte == 6 || byte == 8 || byte == 10; }

Uuid RandomOfVersion(uint8_t version) {
  Uuid uuid;
  FillRandom({reinterpret_cast<char*>(uuid.bytes.data()), uuid.bytes.size()});
  uuid.bytes[kVersionByte] = (uuid.bytes[kVersionByte] & 0x0F) | (version << 4);
  // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and the byte's first
  // digit is 8, 9, a or b.
  uuid.bytes[kVariantByte] = (uuid.bytes[kVariantByte] & 0x3F) | 0x80;
  return uuid;
}

// The digits and hyphens of `text`, without braces or prefix.
Result<std::string_view> Unwrap(std::string_view text) {
  // Length alone picks the form: 32 or 36 plain, 38 in braces, 45 behind the prefix. Parse()
  // checks the digits.
  if (text.size() == kBareLength || text.size() == kHyphenatedLength) return text;
  if (text.size() == kHyphenatedLength + 2) {
    if (text.front() != '{' || text.back() != '}') return Error("invalid UUID format");
    return text.substr(1, kHyphenatedLength);
  }
  if (text.size() == kUrnPrefix.size() + kHyphenatedLength) {
    if (::strncasecmp(text.data(), kUrnPrefix.data(), kUrnPrefix.size()) != 0) {
      return Error("invalid urn prefix");
    }
    return text.substr(kUrnPrefix.size());
  }
  return Errorf("invalid UUID length: {}", text.size());
}

}  // namespace

Uuid Uuid::Random() { return RandomOfVersion(4); }

Uuid Uuid::TimeOrdered(std::chrono::system_clock::time_point time) {
  Uuid uuid = RandomOfVersion(7);
  auto milliseconds =
      std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Fills bytes 5 down to 0, lowest byte last, so that comparing bytes compares times. The version
  // in byte 6 stays untouched.
  for (size_t index = kTimeBytes; index-- > 0; milliseconds >>= 8) {
    uuid.bytes[index] = static_cast<uint8_t>(milliseconds);
  }
  return uuid;
}

Result<Uuid> Uuid::Parse(std::string_view text) {
  text = TRY(Unwrap(text));
  const bool hyphenated = text.size() == kHyphenatedLength;

  Uuid uuid;
  const char* next = text.data();
  for (size_t index = 0; index < uuid.bytes.size(); ++index) {
    if (hyphenated && StartsGroup(index) && *next++ != '-') return Error("invalid UUID format");
    const char* end = next + 2;
    // Stops at the first character that is no digit: "9g" leaves `next` one short of `end`.
    next = std::from_chars(next, end, uuid.bytes[index], 16).ptr;
    if (next != end) return Error("invalid UUID format");
  }
  return uuid;
}

std::string Uuid::ToString(std::string_view separator) const {
  std::string text;
  text.reserve(kBareLength + 4 * separator.size());
  for (size_t index = 0; index < bytes.size(); ++index) {
    if (StartsGroup(index)) text += separator;
    text += kDigits[bytes[index] >> 4];
    text += kDigits[bytes[index] & 0x0F];
  }
  return text;
}

std::string NewId() { return Uuid::Random().ToString(""); }

}  // namespace velmor
