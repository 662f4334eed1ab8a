/*
 * Converts between text such as "1h30m" and a Duration, counting in unsigned nanoseconds with the
 * sign kept apart, so that the most negative duration, whose magnitude exceeds the largest
 * positive one, goes both ways. ParseDuration() adds up one number and unit at a time and stops at
 * the first piece it cannot take. FormatDuration() picks the unit by size and leaves the decimals
 * to InUnit().
 */
#include "base/duration_text.h"

#include <cstdint>
#include <optional>

#include "base/numbers.h"
#include "base/text.h"

namespace velmor {
namespace {

constexpr uint64_t kMicrosecond = 1'000;
constexpr uint64_t kMillisecond = 1'000 * kMicrosecond;
constexpr uint64_t kSecond = 1'000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

// The magnitude of the most negative duration.
constexpr uint64_t kLargestMagnitude = uint64_t{1} << 63;

std::optional<uint64_t> UnitLength(std::string_view unit) {
  if (unit == "ns") return 1;
  // The two escapes are different characters that look alike: the micro sign, which
  // FormatDuration() writes, and the Greek letter mu.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return std::nullopt;
}

// The whole nanoseconds in 0.<digits> of `unit`.
uint64_t FractionOf(uint64_t unit, std::string_view digits) {
  uint64_t part = 0;
  // Runs from the last digit to the first, so `part` stays below `unit` and no number of digits
  // can overflow. For "25" of 1000 ns: 5 gives 5000 / 10 = 500, then 2 gives (500 + 2000) / 10 =
  // 250.
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    part = (part + unit * static_cast<uint64_t>(*digit - '0')) / 10;
  }
  return part;
}

// `nanoseconds` as a decimal number of `unit`, which is a power of ten.
std::string InUnit(uint64_t nanoseconds, uint64_t unit) {
  std::string text = std::to_string(nanoseconds / unit);
  if (const uint64_t rest = nanoseconds % unit; rest != 0) {
    text += '.';
    // Adding `unit` keeps the leading zeros of the rest: 5 of 1000 becomes "1005", and without its
    // first digit "005".
    text += TrimRight(std::to_string(unit + rest), "0").substr(1);
  }
  return text;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const auto invalid = [text] { return Errorf("time: invalid duration {}", Quote(text)); };
  std::string_view rest = text;
  const bool negative = !ConsumePrefix(rest, "+") && ConsumePrefix(rest, "-");
  if (rest == "0") return Duration::zero();
  if (rest.empty()) return invalid();

  const uint64_t limit = kLargestMagnitude - (negative ? 0 : 1);
  uint64_t total = 0;
  while (!rest.empty()) {
    const std::string_view whole = ConsumeWhile(rest, IsDigit);
    const std::string_view fraction = ConsumePrefix(rest, ".") ? ConsumeWhile(rest, IsDigit) : "";
    if (whole.empty() && fraction.empty()) return invalid();

    // The unit runs up to the next digit or point, so a sign inside the text becomes part of a
    // name: "1h-30m" fails on the unknown unit "h-".
    const std::string_view name =
        ConsumeWhile(rest, [](char c) { return c != '.' && !IsDigit(c); });
    if (name.empty()) return Errorf("time: missing unit in duration {}", Quote(text));
    const std::optional<uint64_t> unit = UnitLength(name);
    if (!unit) return Errorf("time: unknown unit {} in duration {}", Quote(name), Quote(text));

    // The bound is what still fits under `limit`, so the product below cannot overflow. The
    // fraction, less than one unit, can still pass the limit, hence the second check.
    const auto count = ParseUnsigned(whole.empty() ? "0" : whole, (limit - total) / *unit);
    if (!count) return invalid();
    total += *count * *unit + FractionOf(*unit, fraction);
    if (total > limit) return invalid();
  }
  return Duration(static_cast<int64_t>(negative ? 0 - total : total));
}

std::string FormatDuration(Duration duration) {
  if (duration == Duration::zero()) return "0s";
  const bool negative = duration < Duration::zero();
  const auto count = static_cast<uint64_t>(duration.count());
  // Negated as unsigned, since the magnitude of the shortest Duration has no signed counterpart.
  const uint64_t length = negative ? 0 - count : count;

  std::string text = negative ? "-" : "";
  if (length < kMicrosecond) return text + InUnit(length, 1) + "ns";
  if (length < kMillisecond) return text + InUnit(length, kMicrosecond) + "\u00b5s";
  if (length < kSecond) return text + InUnit(length, kMillisecond) + "ms";

  if (length >= kHour) text += fmt::format("{}h", length / kHour);
  if (length >= kMinute) text += fmt::format("{}m", length % kHour / kMinute);
  return text + InUnit(length % kMinute, kSecond) + "s";
}

}  // namespace velmor
