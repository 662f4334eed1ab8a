// Reads dates and times by formats in the notation that the API shows to its clients.
//
// - yyyy: the year
// - MM, M: the month in two digits, or in one or two; MMMM: its name; MMM: also three letters of it
// - dd, d: the day; dddd: the weekday's name; ddd: also three letters of it
// - HH, H, hh, h: the hour; tt: AM or PM
// - mm, m: the minute; ss, s: the second
// - f: one digit of the fraction; F: any number of them
// - zzz: an offset such as +09:00; Z: that letter, for UTC; K: any common form of an offset
// - [ and ]: around an optional part
// - ~: "T" or blanks between date and time
//
// Other characters stand for themselves. Letter case and white space between elements do not count.

#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "services/logs/dates/day.h"

namespace velmor::logs {

// A list of formats. Immutable and safe to share between threads; costly to make.
class DateFormats {
 public:
  explicit DateFormats(std::span<const std::string_view> formats);
  DateFormats(std::initializer_list<std::string_view> formats)
      : DateFormats(std::span(formats.begin(), formats.size())) {}
  ~DateFormats();

  // Reads the whole of `text` by the first format that makes a real moment of it: nothing rolls
  // over. A text without an offset is read in `zone`, and `today` supplies what its date lacks.
  std::optional<Time> Read(std::string_view text, Zone zone, const Day& today = {}) const;

 private:
  class Format;

  std::vector<Format> formats_;
};

}  // namespace velmor::logs
