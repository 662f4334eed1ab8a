/*
 * Writes times by layouts that spell each field as a sample does, such as "2006" for the year.
 * ConsumeLayoutElement() cuts a layout into elements, each carrying the literal text before it,
 * and CompiledLayout stores the list. FormatTime() walks that list, adding the literal and then
 * the field, whose width and style follow from the spelling. Lists are cached for each thread, so
 * formatting takes no lock here.
 */
#include "base/time_layout.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/time_layout_element.h"

namespace velmor {
namespace {

using enum LayoutElement::Kind;

// For a fraction the text points into the layout itself, for the others into kSpellings. An
// element therefore must not outlive its layout.
struct Spelling {
  std::string_view text;
  LayoutElement::Kind kind;
};

// Where one spelling begins another, the longer comes first.
constexpr Spelling kSpellings[] = {
    {"2006", kYear},
    {"01", kMonth},
    {"02", kDay},
    {"15", kHour},
    {"04", kMinute},
    {"05", kSecond},
    {"06", kShortYear},
    {"03", kHalfDayHour},
    {"002", kYearDay},
    {"1", kMonth},
    {"2", kDay},
    {"3", kHalfDayHour},
    {"4", kMinute},
    {"5", kSecond},
    {"_2", kDay},
    {"__2", kYearDay},
    {"January", kMonthName},
    {"Jan", kMonthName},
    {"Monday", kWeekdayName},
    {"Mon", kWeekdayName},
    {"MST", kAbbreviation},
    {"PM", kHalfOfDay},
    {"pm", kHalfOfDay},
    {"-070000", kOffset},
    {"-07:00:00", kOffset},
    {"-0700", kOffset},
    {"-07:00", kOffset},
    {"-07", kOffset},
    {"Z070000", kOffset},
    {"Z07:00:00", kOffset},
    {"Z0700", kOffset},
    {"Z07:00", kOffset},
    {"Z07", kOffset},
};

// The element with which `layout` begins, if any.
std::optional<Spelling> MatchElement(std::string_view layout) {
  // A point or comma and a run of one digit, 0 or 9, is a fraction unless another digit follows.
  // In ".05" the run ends before a 5, so the point is literal and "05" is then found as the
  // second. The layout must not be empty, as its first byte is read below.
  if (layout.size() > 1 && Contains(".,", layout[0]) && Contains("09", layout[1])) {
    const size_t end = std::min(layout.find_first_not_of(layout[1], 1), layout.size());
    if (end < layout.size() && IsDigit(layout[end])) return std::nullopt;
    return Spelling{layout.substr(0, end), kFraction};
  }
  // Otherwise "_2" would match as a day and leave "006". Refusing here makes the underscore
  // literal, and the year is found one byte later.
  if (layout.starts_with("_2006")) return std::nullopt;

  for (const Spelling& spelling : kSpellings) {
    if (spelling.text[0] != layout[0] || !layout.starts_with(spelling.text)) continue;
    // "Month" and "Janet" are ordinary words.
    const bool is_short_name = spelling.text == "Jan" || spelling.text == "Mon";
    // The full names stand earlier in the table, so "January" and "Monday" have matched before
    // this is reached.
    if (is_short_name && layout.size() > 3 && IsAsciiLower(layout[3])) return std::nullopt;
    return spelling;
  }
  return std::nullopt;
}

// The width is a minimum and leaves out the sign: with width 4, -5 becomes "-0005", and 12024
// keeps its five digits.
void AppendNumber(std::string& out, int64_t number, size_t width, char padding = '0') {
  if (number < 0) out += '-';
  std::array<char, 20> digits;  // Enough for any magnitude of an int64_t.
  const auto end = std::to_chars(digits.begin(), digits.end(), std::abs(number)).ptr;
  const auto size = static_cast<size_t>(end - digits.begin());
  if (size < width) out.append(width - size, padding);
  out.append(digits.begin(), end);
}

void AppendFraction(std::string& out, int nanosecond, const LayoutElement& element) {
  constexpr size_t kDigits = 9;
  std::array<char, kDigits> all_digits;
  // For 42,000,000 the buffer first holds "42000000" and one filler zero. Moving the filler to the
  // front gives "042000000", the nine places after the point.
  all_digits.fill('0');
  const auto end = std::to_chars(all_digits.begin(), all_digits.end(), nanosecond).ptr;
  std::rotate(all_digits.begin(), end, all_digits.end());  // The zeros come to the front.
  // The first byte of the spelling is the separator, so the rest counts the places. Further digits
  // are cut off, not rounded.
  std::string_view digits(all_digits.data(), std::min(element.spelling.size() - 1, kDigits));
  if (element.IsTrimmed()) digits = TrimRight(digits, "0");
  // With no digit left the separator is dropped too.
  if (digits.empty()) return;
  out += element.spelling[0];
  out += digits;
}

void AppendOffset(std::string& out, int offset, std::string_view spelling) {
  if (offset == 0 && spelling[0] == 'Z') {
    out += 'Z';
    return;
  }
  out += offset < 0 ? '-' : '+';
  const int seconds = std::abs(offset);
  spelling.remove_prefix(1);
  // The spelling decides how many parts are written, two characters for each. An offset of 19,800
  // seconds under "-07:00" gives "+", "05", ":" and "30", and then the spelling is used up. Parts
  // come from the magnitude, so the sign appears once.
  for (const int part : {seconds / 3600, seconds / 60 % 60, seconds % 60}) {
    if (spelling.empty()) break;
    if (ConsumePrefix(spelling, ":")) out += ':';
    AppendNumber(out, part, 2);
    spelling.remove_prefix(2);
  }
}

void AppendElement(std::string& out, const Time& time, const CivilTime& civil,
                   const LayoutElement& element) {
  const auto number = [&](int64_t value) {
    // The spelling's length is the width: "2" pads nothing, "02" fills to two places and "__2" to
    // three.
    AppendNumber(out, value, element.spelling.size(), element.IsPaddedWithBlanks() ? ' ' : '0');
  };
  const auto name = [&](std::string_view full) {
    // Cutting at three letters does no harm to "PM" or "AM", which are shorter.
    out += element.IsShort() ? full.substr(0, 3) : full;
  };

  switch (element.kind) {
    case kEnd:
      return;
    case kYear:
      return number(civil.year);
    case kShortYear:
      return number(std::abs(civil.year) % 100);
    case kMonth:
      return number(civil.month);
    case kMonthName:
      return name(kMonthNames[civil.month - 1]);
    case kDay:
      return number(civil.day);
    case kYearDay:
      return number(time.YearDay());
    case kWeekdayName:
      return name(kWeekdayNames[time.Weekday()]);
    case kHour:
      return number(civil.hour);
    case kHalfDayHour:
      // Maps 0 and 12 to 12, and 13 to 1: (13 + 11) % 12 + 1.
      return number((civil.hour + 11) % 12 + 1);
    case kMinute:
      return number(civil.minute);
    case kSecond:
      return number(civil.second);
    case kFraction:
      return AppendFraction(out, civil.nanosecond, element);
    case kOffset:
      return AppendOffset(out, time.Offset(), element.spelling);
    case kHalfOfDay:
      if (civil.hour >= 12) return name(element.spelling);
      return name(element.spelling == "PM" ? "AM" : "am");
    case kAbbreviation:
      const std::string abbreviation = time.Abbreviation();
      // A zone with a bare offset has no abbreviation, so its number is shown instead, as in
      // "+0900".
      if (abbreviation.empty()) return AppendOffset(out, time.Offset(), "-0700");
      out += abbreviation;
  }
}

// A layout taken apart. The elements' views point into `text`, so it never moves.
struct CompiledLayout {
  explicit CompiledLayout(std::string_view layout) : text(layout) {
    // Cuts up the member, not the parameter, whose bytes may be gone by the next use. `text` is
    // declared before `elements`, so it is ready here.
    for (std::string_view rest = text; !rest.empty();) {
      elements.push_back(ConsumeLayoutElement(rest));
    }
  }

  const std::string text;
  std::vector<LayoutElement> elements;
};

// A program shows its times in a few layouts, over and over, so each thread keeps the latest few
// taken apart. Others are taken apart again whenever they come back.
const std::vector<LayoutElement>& ElementsOf(std::string_view layout) {
  constexpr size_t kKept = 8;
  thread_local std::array<std::unique_ptr<const CompiledLayout>, kKept> kept;
  thread_local size_t next = 0;
  for (const std::unique_ptr<const CompiledLayout>& compiled : kept) {
    if (compiled != nullptr && compiled->text == layout) return compiled->elements;
  }
  // Slots are refilled in turn, however often each was used. The returned reference is good until
  // this thread's eighth new layout after it takes the slot again, so callers should not keep it.
  std::unique_ptr<const CompiledLayout>& slot = kept[next++ % kKept];
  slot = std::make_unique<const CompiledLayout>(layout);
  return slot->elements;
}

}  // namespace

LayoutElement ConsumeLayoutElement(std::string_view& layout) {
  // Every position is tried, and what was passed over becomes the literal: "at 15:04" gives the
  // hour with the literal "at " and leaves ":04".
  for (size_t at = 0; at < layout.size(); ++at) {
    if (const std::optional<Spelling> found = MatchElement(layout.substr(at))) {
      const LayoutElement element{found->kind, found->text, layout.substr(0, at)};
      layout.remove_prefix(at + found->text.size());
      return element;
    }
  }
  // The remaining text becomes the literal of a closing element, and emptying `layout` ends the
  // caller's loop.
  return {kEnd, {}, std::exchange(layout, {})};
}

bool IsInFourDigitYears(const Time& time) {
  constexpr int64_t kLastYear = 9999;
  // The year is judged in UTC: 20:00 on December 31, 9999 at -05:00 is already the year 10000 and
  // fails.
  const int64_t year = time.Utc().Civil().year;
  return year >= 1 && year <= kLastYear;
}

Time ClampToFourDigitYears(const Time& time, Zone zone) {
  constexpr int kLastNanosecond = 999'999'999;
  // The bounds are the first and last moments of those years on the clock of `zone`. They are
  // compared as instants, and the result is shown in UTC.
  const Time first = Time::FromCivil({.year = 1}, zone);
  const Time last = Time::FromCivil({.year = 9999,
                                     .month = 12,
                                     .day = 31,
                                     .hour = 23,
                                     .minute = 59,
                                     .second = 59,
                                     .nanosecond = kLastNanosecond},
                                    zone);
  return std::clamp(time, first, last).Utc();
}

std::string FormatTime(const Time& time, std::string_view layout) {
  // Worked out once for all elements, as each call looks up the zone's offset. The time itself is
  // passed along for its weekday, day of the year, offset and abbreviation.
  const CivilTime civil = time.Civil();
  std::string text;
  text.reserve(layout.size());
  for (const LayoutElement& element : ElementsOf(layout)) {
    text += element.literal;
    AppendElement(text, time, civil, element);
  }
  return text;
}

std::string FormatRfc3339(const Time& time) { return FormatTime(time, kLayoutRfc3339); }

std::string FormatRfc3339Nano(const Time& time) { return FormatTime(time, kLayoutRfc3339Nano); }

std::string FormatRfc3339FixedNano(const Time& time) {
  return FormatTime(time, "2006-01-02T15:04:05.000000000Z07:00");
}

}  // namespace velmor
