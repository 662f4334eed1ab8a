/*
 * Checks LookBack() against fixed instants in two zones whose clocks go forward within or next to
 * the window. Both ends are compared as RFC 3339 text, so a wrong offset fails as well as a wrong
 * time.
 */
#include "platform/readings/window.h"

#include "support/expect.h"

namespace velmor::readings {
namespace {

TEST(WindowTest, CountsBackByTheLocalCalendar) {
  // A Wednesday, three days after the clocks went forward.
  const Time now =
      Time::FromCivil({2021, 3, 31, 10, 25, 30, 500'000'000}, MUST(Zone::Load("Europe/Berlin")));
  // The lost hour shows in the offsets: 96 hours back from 10:25 is 09:25, while four whole days
  // begin at midnight. Milliseconds are not rounded. One month before 31 March is 31 February,
  // which runs over to 3 March. The huge count of years is capped and then held at the earliest
  // Time.
  const struct {
    int64_t count;
    std::string_view unit;
    bool rounding;
    std::string_view start;
    std::string_view end;
  } cases[] = {
      {100, "milliseconds", true, "2021-03-31T10:25:30.4+02:00", "2021-03-31T10:25:30.5+02:00"},
      {2, "seconds", true, "2021-03-31T10:25:28+02:00", "2021-03-31T10:25:30+02:00"},
      {5, "minutes", true, "2021-03-31T10:20:00+02:00", "2021-03-31T10:25:00+02:00"},
      {1, "hours", true, "2021-03-31T09:00:00+02:00", "2021-03-31T10:00:00+02:00"},
      {96, "hours", false, "2021-03-27T09:25:30.5+01:00", "2021-03-31T10:25:30.5+02:00"},
      {4, "days", true, "2021-03-27T00:00:00+01:00", "2021-03-31T00:00:00+02:00"},
      {1, "weeks", true, "2021-03-21T00:00:00+01:00", "2021-03-28T00:00:00+01:00"},
      {1, "months", true, "2021-02-01T00:00:00+01:00", "2021-03-01T00:00:00+01:00"},
      {1, "months", false, "2021-03-03T10:25:30.5+01:00", "2021-03-31T10:25:30.5+02:00"},
      {2, "years", true, "2019-01-01T00:00:00+01:00", "2021-01-01T00:00:00+01:00"},
      {INT64_MAX, "years", true, "0001-01-01T00:00:00Z", "2021-01-01T00:00:00+01:00"},
  };
  for (const auto& [count, unit, rounding, start, end] : cases) {
    const Window window = LookBack(now, count, unit, rounding);
    EXPECT_EQ(FormatRfc3339Nano(window.start), start) << count << unit;
    EXPECT_EQ(FormatRfc3339Nano(window.end), end) << count << unit;
  }
  // Fixed units are capped at 250 years, so the start falls around 1771 instead of overflowing.
  EXPECT_LT(LookBack(now, INT64_MAX, "hours", false).start, Time::FromUnix(0));
}

// Where the clocks go forward at midnight, that day begins at 01:00, and the days before it at
// 00:00.
TEST(WindowTest, WholeDaysBeginAtTheirOwnStartWhereADayBeginsLate) {
  const Zone zone = MUST(Zone::Load("America/Santiago"));
  const Time sunday = Time::FromCivil({2024, 9, 8, 10}, zone);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"days", "2024-09-07T00:00:00-04:00"},
      {"weeks", "2024-09-01T00:00:00-04:00"},
  };
  // One day back from 01:00 on the 8th is 01:00 on the 7th, and rounding the start again makes it
  // 00:00. Sunday also begins the week, so both units share one end.
  for (const auto& [unit, start] : cases) {
    const Window window = LookBack(sunday, 1, unit, true);
    EXPECT_EQ(FormatRfc3339Nano(window.start), start) << unit;
    EXPECT_EQ(FormatRfc3339Nano(window.end), "2024-09-08T01:00:00-03:00") << unit;
  }
  // Without rounding the time of day is kept, though just 23 hours lie between the two.
  EXPECT_EQ(FormatRfc3339Nano(LookBack(sunday, 1, "days", false).start),
            "2024-09-07T10:00:00-04:00");
}

}  // namespace
}  // namespace velmor::readings
