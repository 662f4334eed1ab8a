#include "services/logs/dates/date_texts.h"

#include <vector>

#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "services/logs/dates/date_formats.h"

namespace velmor::logs {
namespace {

// "O" is the name of the form with seven fraction digits. The first format comes twice, and clients
// are shown the list as it stands.
constexpr std::string_view kDateTimeFormats[] = {
    "yyyy-MM-ddTHH:mm:ssZ",
    "yyyy-MM-ddTHH:mm:ss.fZ",
    "yyyy-MM-ddTHH:mm:ss.ffZ",
    "yyyy-MM-ddTHH:mm:ss.fffZ",
    "yyyy-MM-ddTHH:mm:sszzz",
    "yyyy-MM-ddTHH:mm:ss.fzzz",
    "yyyy-MM-ddTHH:mm:ss.ffzzz",
    "yyyy-MM-ddTHH:mm:ss.fffzzz",
    "O",
    "yyyy-MM-ddTHH:mm:ss",
    "yyyy-MM-dd HH:mm:ss",
    "yyyy-MM-dd HH:mm",
    "yyyy-MM-ddTHH:mm:ssZ",
    "yyyy-MM-dd HH:mm:ssZ",
    "yyyy-MM-dd HH:mmZ",
    "MM/dd/yyyy HH:mm:ss",
    "MM/dd/yyyy HH:mm",
    "MM/dd/yyyy",
    "dd/MM/yyyy HH:mm:ss",
    "dd/MM/yyyy HH:mm",
    "dd/MM/yyyy",
    "yyyy-MM-dd",
    "dd-MM-yyyy",
};
constexpr std::string_view kFullPrecisionFormat = "yyyy-MM-ddTHH:mm:ss.fffffff[K]";

// The exact dates and times of day that the list above lacks.
constexpr std::string_view kFurtherExactFormats[] = {"yyyy/MM/dd", "dddd, dd MMMM yyyy",
                                                     "h:mm[:ss]", "HH:mm:ss.fff", "h:mm[:ss] tt"};

constexpr std::string_view kGeneralDates[] = {"yyyy-M-d",
                                              "yyyy/M/d",
                                              "yyyy.M.d",
                                              "M/d/yyyy",
                                              "M-d-yyyy",
                                              "d-MMM-yyyy",
                                              "[ddd[,] ]d MMM[,] yyyy",
                                              "[ddd[,] ]MMM d[,] yyyy"};
constexpr std::string_view kGeneralTimes[] = {"H:m[:s[.F]][tt]", "Htt"};

// A span of more days would not fit a Duration.
constexpr uint64_t kMaxSpanDays = 100'000;

DateFormats MakeExactFormats() {
  std::vector<std::string_view> formats;
  for (const std::string_view format : kDateTimeFormats) {
    formats.push_back(format == "O" ? kFullPrecisionFormat : format);
  }
  formats.insert(formats.end(), std::begin(kFurtherExactFormats), std::end(kFurtherExactFormats));
  return DateFormats(formats);
}

DateFormats MakeGeneralFormats() {
  std::vector<std::string> formats;
  for (const std::string_view time : kGeneralTimes) {
    formats.push_back(fmt::format("{}[K]", time));
    for (const std::string_view date : kGeneralDates) {
      formats.push_back(fmt::format("{}[~{}][K]", date, time));
    }
  }
  return DateFormats(std::vector<std::string_view>(formats.begin(), formats.end()));
}

std::optional<Duration> ReadClock(const DateFormats& formats, std::string_view text) {
  const std::optional<Time> time = formats.Read(text, Zone::Utc());
  if (!time) return std::nullopt;
  return *time - time->StartOfDay();
}

std::optional<Duration> ReadDays(std::string_view text) {
  const Result<uint64_t> days = ParseUnsigned(text, kMaxSpanDays);
  if (!days) return std::nullopt;
  return static_cast<int64_t>(*days) * 24h;
}

std::optional<Duration> ReadUnsignedSpan(std::string_view text) {
  static const DateFormats kClock = {"H:m[:s[.F]]"};
  if (!Contains(text, ':')) return ReadDays(text);

  const Halves halves = Cut(text, ".");
  if (!halves.found || Contains(halves.before, ':')) return ReadClock(kClock, text);

  const std::optional<Duration> days = ReadDays(halves.before);
  const std::optional<Duration> clock = ReadClock(kClock, halves.after);
  if (!days || !clock) return std::nullopt;
  return *days + *clock;
}

}  // namespace

std::optional<Time> ParseIsoDateTime(std::string_view text) {
  // Nearly every time stamp is of this form, which is read many times faster.
  std::optional<Time> time = ToOptional(ParseRfc3339(text));
  if (!time) {
    static const DateFormats kFormats = {"yyyy-MM-dd[THH:mm[:ss[.F]][K]]"};
    time = kFormats.Read(text, Zone::Local());
  }
  if (!time || !Day::Of(time->Utc()).Exists()) return std::nullopt;
  return time;
}

std::optional<Time> ParseGeneralDateTime(std::string_view text, const Time& now) {
  static const DateFormats kFormats = MakeGeneralFormats();
  return kFormats.Read(text, Zone::Utc(), Day::Of(now.Utc()));
}

std::optional<Time> ParseFlexibleDateTime(std::string_view text, const Time& now) {
  static const DateFormats kFormats = MakeExactFormats();
  text = TrimSpace(text);
  const std::optional<Time> exact = kFormats.Read(text, Zone::Local(), Day::Of(now.Utc()));
  return exact ? exact : ParseGeneralDateTime(text, now);
}

std::span<const std::string_view> DateTimeFormats() { return kDateTimeFormats; }

std::optional<Day> ParseCalendarDate(std::string_view text) {
  static const DateFormats kFormats(kGeneralDates);
  const std::optional<Time> time = kFormats.Read(text, Zone::Utc());
  if (!time) return std::nullopt;
  return Day::Of(*time);
}

std::optional<Duration> ParseTimeOfDay(std::string_view text) {
  static const DateFormats kFormats(kGeneralTimes);
  return ReadClock(kFormats, text);
}

std::optional<Duration> ParseTimeSpan(std::string_view text) {
  text = TrimSpace(text);
  const bool negative = ConsumePrefix(text, "-");
  const std::optional<Duration> span = ReadUnsignedSpan(text);
  return span && negative ? -*span : span;
}

std::string FormatWithOffset(const Time& time) {
  return FormatTime(time, "2006-01-02T15:04:05.9999999-07:00");
}

std::string FormatInUtc(const Time& time) {
  return FormatTime(time.Utc(), "2006-01-02T15:04:05.9999999Z07:00");
}

}  // namespace velmor::logs
