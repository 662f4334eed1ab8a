/*
 * Turns a Value of one kind into another by switching on the kind it holds. Float() is the last
 * resort of Bool(), Int64() and Decimal(), while Int64() and Float() parse texts and bytes through
 * String(), which decodes bytes first. Compare() picks one kind for both sides and then relies on
 * these same conversions, so a change to one of them can also change how values are ordered.
 */
#include "value/convert.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "base/charset/charset.h"
#include "base/numbers.h"
#include "base/time_layout.h"
#include "value/json.h"

namespace velmor::val {
namespace {

using Kind = Value::Kind;

// Counts significant digits, not decimals: 12345678901 is rounded to 1.234567890e+10, and the g
// form then drops the trailing zero.
constexpr int kDecimalTextDigits = 10;

// The kinds that values are compared as; of two, the earlier is used.
enum class Comparison { kNone, kBool, kDecimal, kFloat, kInt, kString, kDate, kBinary };

// Compare() takes the smaller of two results, so the order of the enumerators is the rule of
// precedence. Null, unsigned integers, durations, lists and objects fall to kNone, the smallest,
// which therefore wins over the other kinds.
Comparison ComparisonFor(const Value& value) {
  switch (value.GetKind()) {
    case Kind::kBool:
      return Comparison::kBool;
    case Kind::kDecimal:
      return Comparison::kDecimal;
    case Kind::kFloat32:
    case Kind::kDouble:
      return Comparison::kFloat;
    case Kind::kInt:
      return Comparison::kInt;
    case Kind::kText:
      return Comparison::kString;
    case Kind::kTime:
      return Comparison::kDate;
    case Kind::kBytes:
      return Comparison::kBinary;
    default:
      return Comparison::kNone;
  }
}

// What is not a number is less than everything, on either side.
template <typename T>
int Order(const T& left, const T& right) {
  // For doubles the result may be unordered, which is neither equal nor greater and so ends as -1.
  const auto order = left <=> right;
  if (std::is_eq(order)) return 0;
  return std::is_gt(order) ? 1 : -1;
}

}  // namespace

bool Bool(const Value& value) {
  if (const std::string* text = value.IfTextOrBytes()) return ParseBool(*text).value_or(false);
  // Tested on the decimal itself, since a tiny one such as 1e-400 would become 0 as a double.
  if (const velmor::Decimal* number = value.IfDecimal()) return !number->IsZero();
  return Float(value) != 0;
}

// Integers do not pass through Float(), because a double has 53 bits and would round some of them
// from 2^53 + 1 on.
int64_t Int64(const Value& value) {
  switch (value.GetKind()) {
    case Kind::kInt:
      return *value.IfInt();
    case Kind::kUint:
      // Values above INT64_MAX wrap around instead of being held at the limit:
      // 18446744073709551615 gives -1.
      return static_cast<int64_t>(*value.IfUint());
    case Kind::kDecimal:
      return value.IfDecimal()->ToInt64();
    case Kind::kText:
    case Kind::kBytes:
      return ParseInt(String(value)).value_or(0);
    case Kind::kTime:
      return value.IfTime()->Unix();
    default:
      return TruncateToInt64(Float(value));
  }
}

double Float(const Value& value) {
  switch (value.GetKind()) {
    case Kind::kBool:
      return *value.IfBool() ? 1 : 0;
    case Kind::kInt:
      return static_cast<double>(*value.IfInt());
    case Kind::kUint:
      return static_cast<double>(*value.IfUint());
    case Kind::kFloat32:
      return *value.IfFloat32();
    case Kind::kDouble:
      return *value.IfDouble();
    case Kind::kDecimal:
      return value.IfDecimal()->ToDouble();
    case Kind::kText:
    case Kind::kBytes:
      return ParseFloat(String(value)).value_or(0);
    case Kind::kTime:
      return static_cast<double>(value.IfTime()->Unix());
    default:
      return 0;
  }
}

velmor::Decimal Decimal(const Value& value) {
  if (const velmor::Decimal* number = value.IfDecimal()) return *number;
  // Bytes are not taken here and go through Float(), at 53 bits. So do integers: 9007199254740993
  // becomes 9007199254740992.
  if (const std::string* text = value.IfText()) {
    return velmor::Decimal::Parse(*text).value_or(velmor::Decimal());
  }
  return velmor::Decimal(Float(value));
}

std::string String(const Value& value) {
  switch (value.GetKind()) {
    case Kind::kNull:
    case Kind::kDuration:
      return "";
    case Kind::kUint:
      return std::to_string(Int64(value));
    case Kind::kFloat32:
      return FormatFloatPlain(*value.IfFloat32());
    case Kind::kDouble:
      return FormatFloatPlain(*value.IfDouble());
    case Kind::kDecimal:
      return value.IfDecimal()->Format('g', kDecimalTextDigits);
    case Kind::kBytes:
      return StringWithEncoding(value, "utf-8");
    case Kind::kList:
    case Kind::kObject:
      return json::Encode(value, {.escape_html = false}).value_or("");
    default:
      return NaturalText(value);
  }
}

std::optional<std::string_view> StringView(const Value& value) {
  if (const std::string* text = value.IfText()) return *text;
  if (const std::string* bytes = value.IfBytes()) return charset::ValidUtf8Text(*bytes);
  return std::nullopt;
}

std::string StringWithEncoding(const Value& value, std::string_view charset) {
  // String() calls this function for bytes, and this calls String() only for other kinds, so the
  // two cannot recurse without end.
  const std::string* bytes = value.IfBytes();
  return bytes != nullptr ? charset::Decode(*bytes, charset).value_or("") : String(value);
}

Time DateWithLocation(const Value& value, const Zone& zone) {
  if (const Time* time = value.IfTime()) return *time;
  if (value.IfTextOrBytes() != nullptr) return ParseDate(String(value), zone).value_or(Time());
  if (value.IsBool() || value.IsNumber() || value.IfDecimal() != nullptr) {
    return Time::FromUnix(Int64(value));
  }
  return Time();
}

Time Date(const Value& value) { return DateWithLocation(value, Zone::Local()); }

std::string Binary(const Value& value) {
  return value.IsBytes() ? *value.IfBytes() : String(value);
}

Result<std::string> CheckedString(const Value& value) {
  if (value.IsList() || value.IsObject()) {
    return TRY(json::Encode(value, {.escape_html = false}), "cannot be written as text");
  }
  return String(value);
}

Result<std::string> CheckedBinary(const Value& value) {
  return value.IsBytes() ? *value.IfBytes() : CheckedString(value);
}

Value Json(const Value& value) {
  if (value.IsList() || value.IsObject()) return value;
  // The text "null" parses and stays null; only a failed parse gives the empty list.
  if (const std::string* text = value.IfTextOrBytes()) return json::Parse(*text).value_or(List());
  if (value.IsNull() || value.IfDuration() != nullptr) return List();
  return List{value};
}

Result<Time> ParseDate(std::string_view text, const Zone& zone) {
  static constexpr std::string_view kOtherLayouts[] = {
      "2006-01-02T15:04:05.999999999 MST", "2006-01-02T15:04:05.999999999",
      "20060102T150405.999999999 MST", "20060102T150405.999999999"};

  Result<Time> first = ParseTime(kLayoutRfc3339Nano, text, zone);
  if (first) return first;
  for (const std::string_view layout : kOtherLayouts) {
    if (Result<Time> time = ParseTime(layout, text, zone)) return time;
  }
  // When no layout fits, the caller gets the error of the RFC 3339 attempt, not that of the last
  // layout tried.
  return first;
}

// A double holds 2^63 exactly but not INT64_MAX, hence the limit and the test with >=. Casting a
// number that is out of range is undefined in C++, so NaN, which std::max would let through here,
// must be caught first. The lower limit, -2^63, is itself in range. Thus 1e21 gives INT64_MAX and
// -2.7 gives -2.
int64_t TruncateToInt64(double number) {
  constexpr double kLimit = 0x1p63;
  if (std::isnan(number)) return 0;
  if (number >= kLimit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::max(number, -kLimit));
}

int Compare(const Value& left, const Value& right) {
  // "10" against 9 is compared as integers and gives 1, but "10" against "9" is compared as texts
  // and gives -1, since the character 1 sorts before 9.
  switch (std::min(ComparisonFor(left), ComparisonFor(right))) {
    case Comparison::kBool:
      return Order(Bool(left), Bool(right));
    case Comparison::kDecimal:
      return Order(Decimal(left), Decimal(right));
    case Comparison::kFloat:
      return Order(Float(left), Float(right));
    case Comparison::kInt:
      return Order(Int64(left), Int64(right));
    case Comparison::kString:
      return Order(String(left), String(right));
    case Comparison::kDate:
      return Order(Date(left), Date(right));
    case Comparison::kBinary:
      return Order(Binary(left), Binary(right));
    default:
      return 0;
  }
}

}  // namespace velmor::val
