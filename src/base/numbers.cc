/*
 * Turns text into integers, floating-point numbers and booleans, and floating-point numbers back
 * into text, leaving the digits to std::from_chars and std::to_chars, which ignore the locale.
 * Integers are read as an unsigned magnitude first, and the sign and range are applied afterwards.
 * Floats of both widths share one template, which settles the sign, NaN and infinities before the
 * digits are read. Formatting starts from the shortest scientific form and moves its point as a
 * FloatForm asks.
 */
#include "base/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text.h"

namespace velmor {
namespace {

Error Refuse(std::string_view text, const ErrorKind& reason) {
  return Error(reason).Wrap("parsing {}", Quote(text));
}

// Removes a sign, and tells whether it was a minus.
bool ConsumeSign(std::string_view& text) {
  // At most one sign goes: "+-5" leaves "-5", which the unsigned parse then refuses.
  return !ConsumePrefix(text, "+") && ConsumePrefix(text, "-");
}

// Removes a base prefix, and gives the base. The zero of an octal number stays.
int ConsumeBase(std::string_view& digits) {
  // A lone "0" is decimal, while "08" is octal and fails at its 8.
  if (digits.size() < 2 || digits[0] != '0') return 10;
  const char letter = AsciiLower(digits[1]);
  if (letter != 'x' && letter != 'o' && letter != 'b') return 8;
  digits.remove_prefix(2);
  if (letter == 'x') return 16;
  return letter == 'o' ? 8 : 2;
}

// Reads `digits`, the part of `text` after its sign.
Result<uint64_t> ParseMagnitude(std::string_view text, std::string_view digits, int base) {
  // Declared out here because `digits` may view it until the parse below is done.
  std::string without_separators;
  if (base == kBaseFromPrefix) {
    // Checked before the prefix goes, so "0x_1f" passes and "_0x1f" does not.
    if (digits.starts_with('_') || digits.ends_with('_') || Contains(digits, "__")) {
      return Refuse(text, kErrInvalidSyntax);
    }
    base = ConsumeBase(digits);
    without_separators = ReplaceAll(digits, "_", "");
    digits = without_separators;
  }

  uint64_t value = 0;
  const auto [end, problem] = std::from_chars(digits.begin(), digits.end(), value, base);
  // Syntax comes before range: from_chars reads past all digits even on overflow, so a huge number
  // with a stray letter is a syntax error. Empty input needs its own test, since there `end`
  // equals the end.
  if (digits.empty() || end != digits.end()) return Refuse(text, kErrInvalidSyntax);
  if (problem != std::errc()) return Refuse(text, kErrOutOfRange);
  return value;
}

// Whether a literal that does not fit its type is too close to zero, rather than too large.
bool Underflows(std::string_view literal, bool hexadecimal) {
  const size_t mark = literal.find_first_of(hexadecimal ? "pP" : "eE");
  const std::string_view mantissa = literal.substr(0, mark);
  // Estimates the exponent from the first nonzero digit. "0.001e-400" has its point at 1 and that
  // digit at 4, giving -3 - 400 = -403, an underflow. A hexadecimal digit counts for four binary
  // places. Doubles keep an exponent of any length from overflowing.
  const auto point = static_cast<double>(Cut(mantissa, ".").before.size());
  const auto first_digit = static_cast<double>(mantissa.find_first_not_of("0."));
  double exponent = (point - first_digit) * (hexadecimal ? 4 : 1);
  if (mark != std::string_view::npos) {
    exponent += std::strtod(std::string(literal.substr(mark + 1)).c_str(), nullptr);
  }
  return exponent < 0;
}

template <typename Float>
Result<Float> ParseFloatAs(std::string_view text) {
  using Limits = std::numeric_limits<Float>;
  if (EqualsIgnoreCase(text, "nan")) return Limits::quiet_NaN();

  std::string_view literal = text;
  const Float sign = ConsumeSign(literal) ? -1 : 1;
  if (EqualsIgnoreCase(literal, "inf") || EqualsIgnoreCase(literal, "infinity")) {
    return sign * Limits::infinity();
  }

  const bool hexadecimal = ConsumePrefix(literal, "0x") || ConsumePrefix(literal, "0X");
  const bool lacks_exponent = hexadecimal && literal.find_first_of("pP") == std::string_view::npos;
  // Also stops a second sign, which from_chars would accept if it were a minus.
  if (literal.empty() || lacks_exponent || !(IsHexDigit(literal[0]) || literal[0] == '.')) {
    return Refuse(text, kErrInvalidSyntax);
  }

  Float value = 0;
  const auto format = hexadecimal ? std::chars_format::hex : std::chars_format::general;
  const auto [end, problem] = std::from_chars(literal.begin(), literal.end(), value, format);
  if (end != literal.end()) return Refuse(text, kErrInvalidSyntax);
  // from_chars reports too large and too small alike. When too small, `value` keeps its zero, so
  // "-1e-400" gives -0.
  if (problem != std::errc() && !Underflows(literal, hexadecimal)) {
    return Refuse(text, kErrOutOfRange);
  }
  return sign * value;
}

// The decimal exponents that a form writes without an exponent, and how it writes the others.
struct FloatForm {
  int lowest_plain;
  int highest_plain;
  int exponent_digits;
};
constexpr FloatForm kPlainForm{std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0};
constexpr FloatForm kJsonForm{-6, 20, 1};
constexpr FloatForm kGeneralForm{-4, 5, 2};

template <typename Float>
std::string FormatFloat(Float value, const FloatForm& form) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  std::array<char, 32> buffer{};
  const auto written =
      std::to_chars(buffer.begin(), buffer.end(), std::abs(value), std::chars_format::scientific);
  // 1500 is written as "1.5e+03", which splits into "1.5" and "+03"; ParseInt takes the plus and
  // the leading zero.
  const Halves parts = Cut(std::string_view(buffer.begin(), written.ptr), "e");
  const int exponent = *ParseInt<int>(parts.after);

  std::string text = std::signbit(value) ? "-" : "";
  if (exponent < form.lowest_plain || exponent > form.highest_plain) {
    // The width counts the sign too, hence the added one: two digits give "e-05", one gives "e-7".
    return fmt::format("{}{}e{:+0{}}", text, parts.before, exponent, form.exponent_digits + 1);
  }

  std::string digits = ReplaceAll(parts.before, ".", "");
  // With the point taken out, 0.00025 is "25" with exponent -4 and gets three zeros after "0.";
  // 12.5 is "125" with exponent 1 and gets its point after two digits; 1500 is "15" and is padded
  // to four.
  if (exponent < 0) {
    text.append("0.").append(static_cast<size_t>(-exponent - 1), '0');
  } else if (const auto whole = static_cast<size_t>(exponent) + 1; whole < digits.size()) {
    digits.insert(whole, 1, '.');
  } else {
    digits.resize(whole, '0');
  }
  return text + digits;
}

}  // namespace

Result<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max, int base) {
  std::string_view digits = text;
  const bool negative = ConsumeSign(digits);
  const uint64_t magnitude = TRY(ParseMagnitude(text, digits, base));

  // The lowest int64_t has a magnitude one above the highest. Without this limit,
  // 18446744073709551615 would wrap to -1 and could pass the range test.
  const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  const auto value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  if (magnitude > limit || value < min || value > max) return Refuse(text, kErrOutOfRange);
  return value;
}

Result<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, int base) {
  // No sign is consumed, so even "+5" is a syntax error.
  const uint64_t value = TRY(ParseMagnitude(text, text, base));
  if (value > max) return Refuse(text, kErrOutOfRange);
  return value;
}

Result<int64_t> ParseLenientInt(std::string_view text) {
  const Halves parts = CutLast(text, ".");
  // "3.0" is parsed as "3", but "3." and "3.5" go on whole and fail at the point.
  const bool zero_fraction = !parts.after.empty() && TrimLeft(parts.after, "0").empty();
  return ParseInt(zero_fraction ? parts.before : text, kBaseFromPrefix);
}

Result<int64_t> CastTextToInt64(std::string_view text) {
  // The parser's own reason is dropped, so bad syntax and an out-of-range number read the same.
  if (Result<int64_t> number = ParseLenientInt(text)) return number;
  return Errorf("unable to cast {} of type string to int64", Quote(text));
}

Result<double> CastTextToFloat64(std::string_view text) {
  if (Result<double> number = ParseFloat(text)) return number;
  return Errorf("unable to cast {} of type string to float64", Quote(text));
}

Result<double> ParseFloat(std::string_view text) { return ParseFloatAs<double>(text); }

Result<float> ParseFloat32(std::string_view text) { return ParseFloatAs<float>(text); }

Result<bool> ParseBool(std::string_view text) {
  for (const std::string_view yes : {"1", "t", "T", "true", "True", "TRUE"}) {
    if (text == yes) return true;
  }
  for (const std::string_view no : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (text == no) return false;
  }
  return Refuse(text, kErrInvalidSyntax);
}

std::string FormatFloatPlain(double value) { return FormatFloat(value, kPlainForm); }
// Not widened to double, which would print 0.1f as "0.10000000149011612".
std::string FormatFloatPlain(float value) { return FormatFloat(value, kPlainForm); }
std::string FormatFloatJson(double value) { return FormatFloat(value, kJsonForm); }
std::string FormatFloatJson(float value) { return FormatFloat(value, kJsonForm); }
std::string FormatFloatGeneral(double value) { return FormatFloat(value, kGeneralForm); }
std::string FormatFloatGeneral(float value) { return FormatFloat(value, kGeneralForm); }

}  // namespace velmor
