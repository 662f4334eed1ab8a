/*
 * Turns bytes into base64, hex or percent-encoded text, and the first two back again. Base64 in
 * both directions shifts bits through a small accumulator and takes its digits from one of two
 * constant tables, chosen by the form. Base64Writer cuts its input at multiples of three bytes,
 * which encode without padding, so that the pieces join into one text; Finish() has to follow the
 * last Write() to bring out the remainder.
 */
#include "base/encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/text.h"

namespace velmor {
namespace {

struct Alphabet {
  constexpr explicit Alphabet(std::string_view digits_in_order) : digits(digits_in_order) {
    // -1 marks each byte that is no digit, "=" and line breaks among them; DecodeBase64() relies
    // on it to refuse them.
    values.fill(-1);
    for (size_t i = 0; i < digits.size(); ++i) {
      values[static_cast<uint8_t>(digits[i])] = static_cast<int8_t>(i);
    }
  }

  std::string_view digits;
  std::array<int8_t, 256> values{};
};

constexpr Alphabet kStandard("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr Alphabet kUrlSafe("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

Error IllegalBase64(size_t position) {
  return Errorf("illegal base64 data at input byte {}", position);
}

std::string EncodeHexWith(std::string_view bytes, std::string_view digits) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A char may be signed; shifting a negative one would give an index outside `digits`.
    const auto byte = static_cast<uint8_t>(c);
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

}  // namespace

std::string EncodeBase64(std::string_view bytes, Base64Form form) {
  const std::string_view digits = (form.url_safe ? kUrlSafe : kStandard).digits;
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);

  uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : bytes) {
    bits = bits << 8 | static_cast<uint8_t>(c);
    for (bit_count += 8; bit_count >= 6; bit_count -= 6) {
      // Older bits stay above the pending ones and are masked off. The byte 77 gives 77 >> 2 = 19,
      // "T", and leaves two bits for the next digit.
      text += digits[bits >> (bit_count - 6) & 0x3F];
    }
  }
  // Fills the last digit with zero bits on the right: after the byte 77, 77 << 4 & 0x3F = 16, "Q",
  // which makes "TQ==" when padded.
  if (bit_count > 0) text += digits[bits << (6 - bit_count) & 0x3F];
  while (form.padded && text.size() % 4 != 0) text += '=';
  return text;
}

Status Base64Writer::Write(std::string_view data) {
  if (!waiting_.empty()) {
    const size_t taken = std::min(data.size(), 3 - waiting_.size());
    waiting_ += data.substr(0, taken);
    data.remove_prefix(taken);
    // Still short of a group, so all of `data` has been taken.
    if (waiting_.size() < 3) return {};
    TRY(target_.Write(EncodeBase64(std::exchange(waiting_, {}), form_)));
  }
  const size_t whole = data.size() - data.size() % 3;
  // `waiting_` is empty here, so nothing is overwritten. With one byte waiting and six written,
  // two complete the first group, three are encoded now and one waits.
  waiting_ = data.substr(whole);
  if (whole == 0) return {};
  return target_.Write(EncodeBase64(data.substr(0, whole), form_));
}

Status Base64Writer::Finish() {
  if (waiting_.empty()) return {};
  return target_.Write(EncodeBase64(std::exchange(waiting_, {}), form_));
}

Result<std::string> DecodeBase64(std::string_view text, Base64Form form) {
  const Alphabet& alphabet = form.url_safe ? kUrlSafe : kStandard;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);

  uint32_t bits = 0;
  int bit_count = 0;
  size_t in_group = 0;  // Digits and padding since the last whole group of four.
  bool in_padding = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;

    // Padding counts only from the third place of a group. A "=" anywhere else goes to the table
    // and is refused there, as is a digit after padding.
    if (c == '=' && form.padded && in_group >= 2) {
      in_padding = true;
    } else {
      const int8_t value = alphabet.values[static_cast<uint8_t>(c)];
      if (value < 0 || in_padding) return IllegalBase64(i);
      bits = bits << 6 | static_cast<uint8_t>(value);
      bit_count += 6;
      if (bit_count >= 8) {
        bit_count -= 8;
        bytes += static_cast<char>(bits >> bit_count);
      }
    }
    in_group = (in_group + 1) % 4;
  }

  // A single digit left over holds six bits, too few for a byte, so it fails even without padding.
  // Two or three are a valid end of an unpadded text.
  if (in_group == 1 || (form.padded && in_group != 0)) {
    return IllegalBase64(in_padding ? text.size() : text.size() - in_group);
  }
  return bytes;
}

std::string EncodeHex(std::string_view bytes) { return EncodeHexWith(bytes, "0123456789abcdef"); }

std::string EncodeHexUpper(std::string_view bytes) {
  return EncodeHexWith(bytes, "0123456789ABCDEF");
}

Result<std::string> DecodeHex(std::string_view text) {
  // Digits are checked before the length, so "abz" is reported for its "z" and not for being odd.
  for (const char& c : text) {
    if (!IsHexDigit(c)) return Errorf("invalid hex digit {}", Quote({&c, 1}));
  }
  if (text.size() % 2 != 0) return Error("odd length hex string");

  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes += static_cast<char>(HexDigitValue(text[i]) << 4 | HexDigitValue(text[i + 1]));
  }
  return bytes;
}

std::string EncodePercent(std::string_view bytes, std::string_view also_plain) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(bytes.size());
  for (const char c : bytes) {
    if (IsAsciiAlphanumeric(c) || Contains("-_.~", c) || Contains(also_plain, c)) {
      encoded += c;
    } else {
      const auto byte = static_cast<uint8_t>(c);
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 0xF];
    }
  }
  return encoded;
}

}  // namespace velmor
