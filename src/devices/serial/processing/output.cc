/*
 * Converts a value to a requested output type, with one function for each type except JSON, which
 * lets lists and objects through as they are. Each function tries the possible kinds of value in
 * turn, and an empty result means that there is no conversion. Integers and flags share one path
 * as 64 raw bits, and raw bytes are read and written least significant first.
 */
#include "devices/serial/processing/output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "base/bytes.h"
#include "base/numbers.h"

namespace velmor::serial {
namespace {

using Converted = std::optional<Value>;

// The 64 bits of an integer of either sign, or of a flag.
std::optional<uint64_t> BitsOf(const Value& value) {
  if (const uint64_t* number = value.IfUint()) return *number;
  // The cast keeps the bit pattern: -1 becomes 2^64 - 1, and casting back gives -1 again.
  if (const int64_t* number = value.IfInt()) return static_cast<uint64_t>(*number);
  if (const bool* flag = value.IfBool()) return *flag ? 1 : 0;
  return std::nullopt;
}

std::optional<double> FloatOf(const Value& value) {
  if (const double* number = value.IfDouble()) return *number;
  if (const float* number = value.IfFloat32()) return *number;
  return std::nullopt;
}

// Up to eight leading bytes, the least significant first.
uint64_t LeadingWord(std::string_view bytes) {
  // The bytes 01 02 give 0x0201, which is 513.
  return ByteReader(bytes, ByteOrder::kLittle).Uint(std::min(bytes.size(), sizeof(uint64_t)));
}

Value LittleEndian(uint64_t bits, size_t size) {
  return Blob{ByteWriter(ByteOrder::kLittle).Uint(bits, size).Take()};
}

// Defined for every number, which a cast is not: a negative one keeps its two's complement.
uint64_t TruncateUnsigned(double number) {
  constexpr uint64_t kTopBit = uint64_t{1} << 63;
  constexpr auto kTop = static_cast<double>(kTopBit);
  // From 2^63 on, a number no longer fits the signed type, so that much is taken off and put back
  // as the top bit: 2^63 + 2048 is truncated as 2048.
  if (number < kTop) return TruncateOrLowest<int64_t>(number);
  return TruncateOrLowest<int64_t>(number - kTop) | kTopBit;
}

Converted ToByte(const Value& value) {
  // The result is always 0 to 255: 300 gives 44, and -1 gives 255.
  const auto low_byte = [](uint64_t bits) { return int64_t{static_cast<uint8_t>(bits)}; };

  if (const auto bits = BitsOf(value)) return low_byte(*bits);
  if (const auto number = FloatOf(value)) return low_byte(TruncateOrLowest<int32_t>(*number));
  const std::string* bytes = value.IfTextOrBytes();
  if (bytes == nullptr || bytes->empty()) return std::nullopt;
  return low_byte(ByteAt(*bytes, 0));
}

Converted ToByteArray(const Value& value) {
  // A flag takes one byte and an integer eight: 258 gives 02 01 and six zeros.
  if (const auto bits = BitsOf(value))
    return LittleEndian(*bits, value.IsBool() ? 1 : sizeof *bits);
  if (const float* number = value.IfFloat32()) {
    // These are the bytes of the truncated integer, not of the float's own pattern: 1.5 gives 01
    // 00 00 00.
    return LittleEndian(TruncateOrLowest<int64_t>(*number), sizeof *number);
  }
  if (const double* number = value.IfDouble()) {
    return LittleEndian(TruncateUnsigned(*number), sizeof *number);
  }
  if (const std::string* bytes = value.IfTextOrBytes()) return Blob{*bytes};
  return std::nullopt;
}

Converted ToString(const Value& value) {
  if (value.IsInteger() || value.IsBool()) return NaturalText(value);
  if (const auto number = FloatOf(value)) {
    // A finite number gets six decimals, so 1.5 becomes "1.500000"; infinities and NaN are
    // formatted separately.
    return std::isfinite(*number) ? fmt::format("{:f}", *number) : FormatFloatPlain(*number);
  }
  if (const std::string* text = value.IfTextOrBytes()) return *text;
  return std::nullopt;
}

Converted ToInteger(const Value& value) {
  // An unsigned number of 2^63 or more comes out negative.
  if (const auto bits = BitsOf(value)) return static_cast<int64_t>(*bits);
  if (const auto number = FloatOf(value)) return TruncateOrLowest<int64_t>(*number);
  if (const std::string* text = value.IfText()) return ToOptional(ParseInt(*text));
  if (const std::string* bytes = value.IfBytes()) return static_cast<int64_t>(LeadingWord(*bytes));
  return std::nullopt;
}

Converted ToFloat(const Value& value) {
  // Must precede BitsOf(), which would turn -1 into about 1.8e19.
  if (const int64_t* number = value.IfInt()) return static_cast<double>(*number);
  if (const auto bits = BitsOf(value)) return static_cast<double>(*bits);
  if (const std::string* text = value.IfText()) return ToOptional(ParseFloat(*text));
  // Here the bytes are the pattern of a double, unlike in ToInteger(): 00 00 00 00 00 00 F0 3F
  // gives 1.0.
  if (const std::string* bytes = value.IfBytes()) return std::bit_cast<double>(LeadingWord(*bytes));
  return FloatOf(value);
}

Converted ToBoolean(const Value& value) {
  // Signed numbers come first because a negative one is false, while its bits are not zero.
  if (const int64_t* number = value.IfInt()) return *number > 0;
  if (const auto bits = BitsOf(value)) return *bits != 0;
  if (const auto number = FloatOf(value)) return *number > 0;
  // Only the content's presence counts, so "0" and "false" are both true.
  if (const std::string* text = value.IfText()) return !text->empty();
  const std::string* bytes = value.IfBytes();
  if (bytes == nullptr || bytes->empty()) return std::nullopt;
  // Only a first byte of exactly 1 is true; 2 is false, although the integer 2 is true.
  return ByteAt(*bytes, 0) == 1;
}

}  // namespace

std::optional<Value> ConvertOutput(OutputType type, const Value& value) {
  switch (type) {
    case OutputType::kByte:
      return ToByte(value);
    case OutputType::kByteArray:
      return ToByteArray(value);
    case OutputType::kString:
      return ToString(value);
    case OutputType::kInteger:
      return ToInteger(value);
    case OutputType::kFloat:
      return ToFloat(value);
    case OutputType::kBoolean:
      return ToBoolean(value);
    case OutputType::kJson:
      // Any other value leaves the switch and gets the empty result below.
      if (value.IsList() || value.IsObject()) return value;
  }
  return std::nullopt;
}

}  // namespace velmor::serial
