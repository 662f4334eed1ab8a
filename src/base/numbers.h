// Numbers to and from text, whatever the locale. Parsing is strict: no blanks and nothing left
// over. It fails with `parsing "x": invalid syntax`, or with kErrOutOfRange.

#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrInvalidSyntax{"invalid syntax"};
inline constexpr ErrorKind kErrOutOfRange{"value out of range"};

// As a base: "0x", "0o", "0b" or a leading "0" choose it, and "_" may stand between digits.
inline constexpr int kBaseFromPrefix = 0;

// Digits after an optional sign, from `min` to `max`.
Result<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max, int base = 10);

// Digits without a sign, up to `max`.
Result<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, int base = 10);

// An integer that fits T: `ParseInt(text)`, `ParseInt<uint16_t>(text, 16)`.
template <std::integral T = int64_t>
Result<T> ParseInt(std::string_view text, int base = 10) {
  using Limits = std::numeric_limits<T>;
  if constexpr (Limits::is_signed) {
    return static_cast<T>(TRY(ParseSigned(text, Limits::min(), Limits::max(), base)));
  } else {
    return static_cast<T>(TRY(ParseUnsigned(text, Limits::max(), base)));
  }
}

// An integer as people write it in queries and settings: with a base prefix ("0x10", "010"), or
// with a fraction of zeros ("3.0").
Result<int64_t> ParseLenientInt(std::string_view text);

// ParseLenientInt() and ParseFloat() for values that clients hand in as text, failing in the words
// that those clients know: unable to cast "5.5" of type string to int64.
Result<int64_t> CastTextToInt64(std::string_view text);
Result<double> CastTextToFloat64(std::string_view text);

// A decimal or hexadecimal ("0x1p-2") literal, or "Inf", "Infinity" or "NaN" in any case. A number
// too large fails; one too small is zero.
Result<double> ParseFloat(std::string_view text);
Result<float> ParseFloat32(std::string_view text);

// "1", "t", "T", "true", "True" or "TRUE", or the same forms of false.
Result<bool> ParseBool(std::string_view text);

// The whole part of `number`, or the lowest T when that does not fit or `number` is not a number.
template <std::signed_integral T>
constexpr T TruncateOrLowest(double number) {
  constexpr T kLowest = std::numeric_limits<T>::min();
  constexpr auto kBound = static_cast<double>(kLowest);
  return number > kBound && number < -kBound ? static_cast<T>(number) : kLowest;
}

// The forms below all have the fewest digits that read back as the same number, no ".0", and write
// "NaN", "+Inf" and "-Inf". They differ in when they turn to an exponent.

// Never: "1000000000000000000000", "0.0000001".
std::string FormatFloatPlain(double value);
std::string FormatFloatPlain(float value);

// Below 1e-6 and from 1e21, as JSON is written: "1e-7", "1e+21".
std::string FormatFloatJson(double value);
std::string FormatFloatJson(float value);

// Below 1e-4 and from 1e6, as messages show values: "1e-05", "1e+06".
std::string FormatFloatGeneral(double value);
std::string FormatFloatGeneral(float value);

}  // namespace velmor
