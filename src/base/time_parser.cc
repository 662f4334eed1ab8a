// The reading half of base/time_layout.h.

#include <optional>
#include <span>

#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "base/time_layout_element.h"

namespace velmor {
namespace {

using enum LayoutElement::Kind;

// Two-digit years from this one on lie in the twentieth century.
constexpr int kFirstYearOfLastCentury = 69;

// Holds the state of one parse and nothing resets it, so each text needs a new parser. Elements
// may stand in any order in a layout, so month, day, day of year and half of day are only
// collected while reading and combined once the whole text is consumed. The views, abbreviation_
// among them, point into the caller's layout and text.
class TimeParser {
 public:
  TimeParser(std::string_view layout, std::string_view text)
      : layout_(layout), text_(text), rest_(text) {}

  Result<Time> Parse(Zone zone) {
    for (std::string_view layout = layout_; !layout.empty();) {
      const LayoutElement element = ConsumeLayoutElement(layout);
      if (!SkipLiteral(element.literal)) return Mismatch(rest_, element.literal);

      // A failing reader may already have consumed part of its element, so the error quotes the
      // text from where the element began.
      const std::string_view at = rest_;
      const bool matches = ReadElement(element, layout);
      // Asked before the mismatch, because a value out of range also makes ReadElement return
      // false and would else be reported as text that cannot be parsed.
      if (!out_of_range_.empty()) return Problem(fmt::format("{} out of range", out_of_range_));
      if (!matches) return Mismatch(at, element.spelling);
    }
    if (!rest_.empty()) return Problem("extra text: " + Quote(rest_));

    // Waits for the end because PM may stand before the hour. 3PM becomes 15, 12PM stays 12 and
    // 12AM becomes 0; without a half of day neither line applies.
    if (afternoon_ == true && civil_.hour < 12) civil_.hour += 12;
    if (afternoon_ == false && civil_.hour == 12) civil_.hour = 0;
    TRY(SettleDate());
    return InZone(zone);
  }

 private:
  Error Problem(std::string_view what) const {
    return Errorf("parsing time {}: {}", Quote(text_), what);
  }

  Error Mismatch(std::string_view found, std::string_view wanted) const {
    return Errorf("parsing time {} as {}: cannot parse {} as {}", Quote(text_), Quote(layout_),
                  Quote(found), Quote(wanted));
  }

  // A run of blanks matches any other.
  bool SkipLiteral(std::string_view literal) {
    // On failure rest_ stands at the first character that differs, which is what Parse quotes.
    while (!literal.empty()) {
      if (literal[0] == ' ') {
        // At least one blank is needed, except at the end of the text, where blanks of the layout
        // match nothing.
        if (!rest_.empty() && rest_[0] != ' ') return false;
        literal = TrimLeft(literal, " ");
        rest_ = TrimLeft(rest_, " ");
      } else {
        if (!ConsumePrefix(rest_, literal.substr(0, 1))) return false;
        literal.remove_prefix(1);
      }
    }
    return true;
  }

  // Leaves digits beyond `most` to the next element, which is how "150405" splits into three
  // numbers. What was read is consumed even on failure. With `fewest` 0 it cannot fail and gives 0
  // when no digit is there.
  bool ReadDigits(size_t fewest, size_t most, int& value) {
    value = 0;
    size_t count = 0;
    for (; count < most && count < rest_.size() && IsDigit(rest_[count]); ++count) {
      value = value * 10 + (rest_[count] - '0');
    }
    rest_.remove_prefix(count);
    return count >= fewest;
  }

  // An element spelled with a leading zero needs all its digits.
  bool ReadNumber(const LayoutElement& element, size_t most, int& value) {
    // Skips at most one blank for "_2" and two for "__2"; having fewer is no error.
    for (size_t i = 1; i < most && element.IsPaddedWithBlanks(); ++i) ConsumePrefix(rest_, " ");
    // "01" needs two digits and "002" three, while "15" starts with no zero and so takes a
    // one-digit hour as well.
    return ReadDigits(element.spelling[0] == '0' ? most : 1, most, value);
  }

  // Keeps a view of `what`, so callers pass literals. The recorded name is also the signal by
  // which Parse tells a bad value from a mismatch.
  bool Within(int value, int lowest, int highest, std::string_view what) {
    if (value < lowest || value > highest) out_of_range_ = what;
    return out_of_range_.empty();
  }

  // Gives the name's position, counted from 1.
  bool ReadName(const LayoutElement& element, std::span<const std::string_view> names, int& value) {
    // A short spelling compares three letters only: "Jan" read from "January" leaves "uary" for
    // what follows.
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string_view name = element.IsShort() ? names[i].substr(0, 3) : names[i];
      if (StartsWithIgnoreCase(rest_, name)) {
        rest_.remove_prefix(name.size());
        value = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }

  bool ReadYear(size_t digits) {
    int year = 0;
    if (!ReadDigits(digits, digits, year)) return false;
    // 68 becomes 2068 and 69 becomes 1969.
    if (digits == 2) year += year >= kFirstYearOfLastCentury ? 1900 : 2000;
    civil_.year = year;
    return true;
  }

  // Reads a separator and up to `most` digits, if they are there, and gives the number of digits.
  size_t ReadFraction(size_t most = std::string_view::npos) {
    // A separator without a digit behind it is left in place, since it may belong to the next
    // literal.
    if (rest_.size() < 2 || !Contains(".,", rest_[0]) || !IsDigit(rest_[1])) return 0;
    std::string_view candidates = rest_.substr(1, most);
    std::string digits(ConsumeWhile(candidates, IsDigit));
    const size_t count = digits.size();
    rest_.remove_prefix(1 + count);
    // Pads or cuts to nanoseconds: "042" becomes "042000000", and digits after the ninth are
    // consumed but dropped.
    digits.resize(9, '0');
    civil_.nanosecond = *ParseInt<int>(digits);
    return count;
  }

  bool ReadSecond(const LayoutElement& element, std::string_view layout_after) {
    if (!ReadNumber(element, 2, civil_.second)) return false;
    // Looks ahead on its own copy of the layout, so Parse still meets the next element. Taking the
    // fraction here when the layout has one would leave that element nothing to read.
    if (ConsumeLayoutElement(layout_after).kind != kFraction) ReadFraction();
    return Within(civil_.second, 0, 59, "second");
  }

  bool ReadOffset(std::string_view spelling) {
    // Assigns and returns true. "Z" counts only when the spelling begins with it, so "-07:00"
    // refuses it.
    if (spelling[0] == 'Z' && ConsumePrefix(rest_, "Z")) return is_utc_ = true;
    const bool west = ConsumePrefix(rest_, "-");
    if (!west && !ConsumePrefix(rest_, "+")) return false;

    std::array<int, 3> parts{};
    // Without its sign the spelling leads the loop: "07:00" asks for two digits, a colon and two
    // digits. Parts that it lacks stay 0.
    spelling.remove_prefix(1);
    for (size_t i = 0; !spelling.empty(); ++i, spelling.remove_prefix(2)) {
      if (ConsumePrefix(spelling, ":") && !ConsumePrefix(rest_, ":")) return false;
      if (!ReadDigits(2, 2, parts[i])) return false;
    }
    // The sign covers all parts: "-01:30" gives -(3600 + 1800) = -5400.
    offset_ = (parts[0] * 3600 + parts[1] * 60 + parts[2]) * (west ? -1 : 1);
    // Within a day either way: a 24th hour or a 60th minute moved the time by a day or an hour.
    return Within(parts[0], 0, 23, "time zone offset hour") &&
           Within(parts[1], 0, 59, "time zone offset minute") &&
           Within(parts[2], 0, 59, "time zone offset second");
  }

  // "JST", or the "+03", "+0545" and "GMT+3" of zones without letters of their own.
  bool ReadAbbreviation() {
    if (ConsumePrefix(rest_, "UTC")) return is_utc_ = true;
    const std::string_view start = rest_;
    const std::string_view letters = ConsumeWhile(rest_, IsAsciiUpper);

    // A sign belongs to the name only on its own or after "GMT". Other names are letters alone:
    // three of them, "WITA", or four or five that end in T, such as "AEST".
    const bool has_sign = rest_.starts_with('+') || rest_.starts_with('-');
    if (has_sign && (letters.empty() || letters == "GMT")) {
      const int sign = rest_[0] == '-' ? -1 : 1;
      rest_.remove_prefix(1);
      int hours = 0;
      int minutes = 0;
      if (!ReadDigits(1, 2, hours) || hours > 23) return false;
      // Minutes are optional, so the result is not looked at: "+0545" gives 5 and 45, "+3" gives 3
      // and 0.
      ReadDigits(0, 2, minutes);
      implied_offset_ = sign * (hours * 3600 + minutes * 60);
    } else if (letters.size() != 3 && letters != "WITA" &&
               !(letters.size() > 3 && letters.size() <= 5 && letters.ends_with('T'))) {
      return false;
    }
    abbreviation_ = start.substr(0, start.size() - rest_.size());
    return true;
  }

  bool ReadElement(const LayoutElement& element, std::string_view layout_after) {
    int ignored = 0;
    // Counts a fraction's digits without its separator, 3 for ".000". For kEnd the empty spelling
    // makes it wrap around, but that case does not use it.
    const size_t digits = element.spelling.size() - 1;
    switch (element.kind) {
      case kEnd:
        return true;
      case kYear:
      case kShortYear:
        return ReadYear(element.spelling.size());
      case kMonth:
        // emplace() sets the field before the number is read; that does no harm, as a failed read
        // ends the parse.
        return ReadNumber(element, 2, month_.emplace()) && Within(*month_, 1, 12, "month");
      case kMonthName:
        return ReadName(element, kMonthNames, month_.emplace());
      case kDay:
        // The highest day depends on month and year, which may still follow, so SettleDate checks
        // it.
        return ReadNumber(element, 2, day_.emplace());
      case kYearDay:
        return ReadNumber(element, 3, year_day_.emplace());
      case kWeekdayName:
        // The weekday must be a name, but is not compared with the date.
        return ReadName(element, kWeekdayNames, ignored);
      case kHour:
        return ReadNumber(element, 2, civil_.hour) && Within(civil_.hour, 0, 23, "hour");
      case kHalfDayHour:
        return ReadNumber(element, 2, civil_.hour) && Within(civil_.hour, 0, 12, "hour");
      case kMinute:
        return ReadNumber(element, 2, civil_.minute) && Within(civil_.minute, 0, 59, "minute");
      case kSecond:
        return ReadSecond(element, layout_after);
      case kFraction:
        // Exactly as many digits as the layout has zeros; further ones stay in the text. A trimmed
        // fraction may be missing altogether.
        if (!element.IsTrimmed()) return ReadFraction(digits) == digits;
        ReadFraction();
        return true;
      case kHalfOfDay:
        afternoon_ = ConsumePrefix(rest_, element.spelling);
        return *afternoon_ || ConsumePrefix(rest_, element.spelling == "PM" ? "AM" : "am");
      case kAbbreviation:
        return ReadAbbreviation();
      case kOffset:
        return ReadOffset(element.spelling);
    }
    return false;
  }

  Status SettleDate() {
    if (year_day_) {
      // FromCivil rolls days over, so day 36 is read as January 36 and comes out as February 5.
      // Day 0, or 366 in a common year, lands in another year and is refused.
      const CivilTime date = Time::FromCivil({civil_.year, 1, *year_day_}, Zone::Utc()).Civil();
      if (date.year != civil_.year) return Problem("day-of-year out of range");
      if (month_ && month_ != date.month) return Problem("day-of-year does not match month");
      if (day_ && day_ != date.day) return Problem("day-of-year does not match day");
      month_ = date.month;
      day_ = date.day;
    }
    civil_.month = month_.value_or(1);
    civil_.day = day_.value_or(1);
    // FromCivil would silently turn February 29, 2023 into March 1, so the day is checked first.
    // The month is within 1 to 12 by now.
    if (civil_.day < 1 || civil_.day > DaysInMonth(civil_.year, civil_.month)) {
      return Problem("day out of range");
    }
    return {};
  }

  Time InZone(Zone zone) const {
    const Time as_utc = Time::FromCivil(civil_, Zone::Utc());
    if (is_utc_) return as_utc;
    if (!offset_ && abbreviation_.empty()) return Time::FromCivil(civil_, zone);

    // A written offset wins over the abbreviation, which then only helps to decide the zone shown.
    const int offset = offset_ ? *offset_ : OffsetOfAbbreviation(as_utc.In(zone));
    // The reading was taken as if in UTC, so the offset comes off: 09:00 at +09:00 is 00:00 UTC.
    const Time time = (as_utc - std::chrono::seconds(offset)).In(zone);
    const bool is_zones_own =
        time.Offset() == offset && (abbreviation_.empty() || abbreviation_ == time.Abbreviation());
    return is_zones_own ? time : time.In(Zone::Fixed(offset, abbreviation_));
  }

  // Letters alone say nothing, unless the zone of `near` uses them in one of the seasons.
  int OffsetOfAbbreviation(const Time& near) const {
    // Steps of three months reach both halves of a daylight saving year: "EST" beside a July date
    // in New York is found at the sample six months on.
    for (const int months : {0, 3, 6, 9}) {
      const Time sample = near.AddDate(0, months, 0);
      if (sample.Abbreviation() == abbreviation_) return sample.Offset();
    }
    // Zero for plain letters that the zone does not use, 10800 for "+03".
    return implied_offset_;
  }

  const std::string_view layout_;
  const std::string_view text_;
  std::string_view rest_;
  std::string_view out_of_range_;

  CivilTime civil_{.year = 0};
  std::optional<int> month_;
  std::optional<int> day_;
  std::optional<int> year_day_;
  std::optional<bool> afternoon_;

  bool is_utc_ = false;
  std::optional<int> offset_;
  std::string_view abbreviation_;
  int implied_offset_ = 0;
};

}  // namespace

Result<Time> ParseTime(std::string_view layout, std::string_view text, Zone zone) {
  return TimeParser(layout, text).Parse(zone);
}

// The layout demands "Z" or an offset, so the local zone never changes the instant, only the zone
// in which it is shown.
Result<Time> ParseRfc3339(std::string_view text) {
  return ParseTime(kLayoutRfc3339, text, Zone::Local());
}

}  // namespace velmor
