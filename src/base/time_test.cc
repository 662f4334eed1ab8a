/*
 * Tests durations, times, zones and layouts through their public functions, mostly with tables of
 * inputs and expected results. Expected times are written as RFC 3339 text and read by At, so the
 * parser under test also supplies expectations for the other tests. Where it can, a test writes
 * and reads the same text, so that the two directions check each other. Tests that depend on the
 * local zone or the environment replace it with a scoped object, and the named zones come from the
 * time zone database.
 */
#include "base/time.h"

#include <gmock/gmock.h>

#include "base/clock_testing.h"
#include "base/duration_text.h"
#include "base/environment_testing.h"
#include "base/resident_memory.h"
#include "base/time_layout.h"
#include "support/expect.h"

namespace velmor {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Reads with the local zone as the zone to show, so an offset that is not the local zone's own is
// kept as a fixed zone.
Time At(std::string_view text) { return MUST(ParseRfc3339(text)); }

TEST(DurationTest, ParsesUnitsAndRefusesTheRest) {
  // An empty optional means that the text is refused. The lowest duration has a magnitude one
  // above the highest, so it cannot be read as a positive number and then negated. 9999999h is
  // beyond the roughly 2.5 million hours that 64 bits of nanoseconds hold, and in the last case
  // each part fits but their sum does not.
  const std::pair<std::string_view, std::optional<Duration>> cases[] = {
      {"1m30s", 90s},
      {"-1.5h", -90min},
      {"0", 0s},
      {".5µs", 500ns},
      {"-9223372036854775808ns", Duration::min()},
      {"5", {}},
      {"9999999h", {}},
      {"1d", {}},
      {"", {}},
      {".s", {}},
      {"9223372036854775807ns1ns", {}}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ToOptional(ParseDuration(text)), expected) << text;
  }
}

TEST(DurationTest, WritesWhatItReads) {
  // Only texts in the writer's own form come back unchanged: zero parts below the largest unit are
  // written, as in "2m0s", and hours do not turn into days.
  for (const auto* text : {"0s", "7ns", "1.5µs", "-300ms", "1.05s", "2m0s", "1h0m5s", "26h3m12s"}) {
    EXPECT_EQ(FormatDuration(MUST(ParseDuration(text))), text);
  }
}

TEST(TimeTest, ReachesFromTheZeroTimeToYear9999) {
  // A default Time is the first instant of year 1, not of 1970.
  EXPECT_EQ(FormatRfc3339Nano(Time()), "0001-01-01T00:00:00Z");
  // One millisecond before 1970 must round down to the previous second with a fraction of .999,
  // not towards zero.
  EXPECT_EQ(FormatRfc3339Nano(Time::FromUnixMilli(-1)), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(FormatRfc3339FixedNano(At("9999-12-31T23:59:59.5-03:30")),
            "9999-12-31T23:59:59.500000000-03:30");
  // Some two thousand years do not fit in 64 bits of nanoseconds, which reach about 292 years, so
  // the difference stops at the highest duration.
  EXPECT_EQ(Time::Now() - Time(), Duration::max());
  // Weekdays count from Sunday as 0, and January 1 of year 1 is a Monday.
  EXPECT_EQ(Time().Weekday(), 1);
  // The exact year does not matter here, only that the sum does not wrap round to an early one.
  EXPECT_GT(Time::FromUnix(INT64_MAX).AddDate(INT64_MAX, INT64_MAX, 1).Civil().year, 9999);
}

TEST(TimeTest, CalendarArithmeticRollsOverAndKeepsTheWallClock) {
  // February 31 is two days past the 29 of a leap year, hence March 2.
  EXPECT_EQ(At("2024-01-31T00:00:00Z").AddDate(0, 1, 0), At("2024-03-02T00:00:00Z"));
  // Truncation works on the instant, not the wall clock: 05:15 UTC goes down to 05:00 UTC, which
  // is 10:30 at +05:30.
  EXPECT_EQ(At("2024-05-01T10:45:00+05:30").Truncate(1h), At("2024-05-01T10:30:00+05:30"));

  const Zone new_york = MUST(Zone::Load("America/New_York"));
  const Time before_spring = Time::FromCivil({2024, 3, 9, 12}, new_york);
  // Noon to noon across the night in which the clock skips an hour.
  EXPECT_EQ(before_spring.AddDays(1) - before_spring, 23h);
  // Midnight comes before that day's change at 02:00, so it still has the winter offset.
  EXPECT_EQ(FormatRfc3339(before_spring.AddDays(1).StartOfDay()), "2024-03-10T00:00:00-05:00");
  // 01:30 happens twice on this day; the first one, still in daylight time, is chosen.
  EXPECT_EQ(Time::FromCivil({2024, 11, 3, 1, 30}, new_york).Abbreviation(), "EDT");
}

TEST(TimeTest, AnOffsetBecomesTheLocalZoneOnlyWhenItIsItsOwn) {
  const ScopedLocalZone tokyo("Asia/Tokyo");
  // The name tells which zone was picked: the local one when the offset is its own on that date, a
  // nameless fixed one otherwise, and UTC for "Z" wherever the machine is.
  EXPECT_EQ(At("2024-05-01T00:00:00+09:00").GetZone().Name(), "Local");
  EXPECT_EQ(At("2024-05-01T00:00:00+08:00").GetZone().Name(), "");
  EXPECT_EQ(At("2024-05-01T00:00:00Z").GetZone().Name(), "UTC");
}

TEST(ZoneTest, FallsBackOnTheBuiltInDatabaseAndOpensNoPaths) {
  // With no database in the directory named, the zone has to come from the built-in one.
  const ScopedEnvironment no_database("TZDIR", "/nonexistent");
  // +05:45 is 5 * 3600 + 45 * 60 = 20700 seconds.
  EXPECT_EQ(Time::FromUnix(1'700'000'000).In(MUST(Zone::Load("Asia/Kathmandu"))).Offset(), 20700);
  EXPECT_EQ(ErrorText(Zone::Load("Mars/Base")), "unknown time zone Mars/Base");
  // Names are not file paths: an absolute one and one with ".." are refused, even where a file
  // would be found.
  EXPECT_FALSE(Zone::Load("/usr/share/zoneinfo/Asia/Tokyo"));
  EXPECT_FALSE(Zone::Load("Asia/../Japan"));
}

TEST(ZoneTest, ListsTheChangesOfItsOffsetWithinARange) {
  const auto changes = [](std::string_view zone, std::string_view from, std::string_view to) {
    std::vector<std::string> texts;
    for (const Time& change : MUST(Zone::Load(zone)).OffsetChanges(At(from), At(to))) {
      texts.push_back(FormatRfc3339(change));
    }
    return texts;
  };
  // Spring forward and fall back, each at its first second in the new offset; the bounds are
  // excluded before and included after.
  EXPECT_THAT(changes("Europe/Berlin", "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z"),
              ElementsAre("2024-03-31T03:00:00+02:00", "2024-10-27T02:00:00+01:00"));
  // Both bounds are the change itself, and the excluded start wins. One second earlier, as in the
  // next case, the same change is listed.
  EXPECT_THAT(changes("Europe/Berlin", "2024-10-27T01:00:00Z", "2024-10-27T01:00:00Z"), IsEmpty());
  EXPECT_THAT(changes("Europe/Berlin", "2024-10-27T00:59:59Z", "2024-10-27T01:00:00Z"),
              ElementsAre("2024-10-27T02:00:00+01:00"));
  // Far past the last change that the database writes out, its rule still holds.
  const Zone berlin = MUST(Zone::Load("Europe/Berlin"));
  const std::vector<Time> far =
      berlin.OffsetChanges(At("9998-12-31T00:00:00Z"), At("9999-12-31T00:00:00Z"));
  ASSERT_EQ(far.size(), 2);
  // Compares the offset a second before each change with the one at it, so no dates of the far
  // future need to be written down.
  for (const Time& change : far) EXPECT_NE((change - 1s).Offset(), change.Offset()) << change;
  // A range between two changes, a zone that keeps its offset all year, UTC and a fixed offset.
  EXPECT_THAT(changes("Europe/Berlin", "2024-04-01T00:00:00Z", "2024-10-01T00:00:00Z"), IsEmpty());
  EXPECT_THAT(changes("Asia/Tokyo", "2000-01-01T00:00:00Z", "9999-01-01T00:00:00Z"), IsEmpty());
  EXPECT_THAT(changes("UTC", "0001-01-01T00:00:00Z", "9999-12-31T00:00:00Z"), IsEmpty());
  EXPECT_THAT(
      Zone::Fixed(3600).OffsetChanges(At("2024-01-01T00:00:00Z"), At("2025-01-01T00:00:00Z")),
      IsEmpty());
}

TEST(ZoneTest, KeepsNothingOfANameThatNoZoneHas) {
  // Runs once before the first measurement, so that memory taken by a first lookup does not count
  // as growth.
  const std::string unknown = ErrorText(Zone::Load("Mars/" + std::string(1 << 20, 'x')));
  EXPECT_TRUE(unknown.starts_with("unknown time zone Mars/xxx")) << unknown.substr(0, 40);

  const int64_t before = ResidentBytes();
  // Sixteen different names of 1 MiB each: keeping them would take four times the limit below.
  for (int round = 0; round < 16; ++round) {
    EXPECT_FALSE(Zone::Load(fmt::format("Mars/{}{}", round, std::string(1 << 20, 'x'))));
  }
  // Many short names instead of a few long ones. Each has 9 + 100 characters, so 40,000 of them
  // hold 4,360,000 bytes, just above the limit of 4,194,304.
  for (int round = 0; round < 40'000; ++round) {
    EXPECT_FALSE(Zone::Load(fmt::format("Mars/Base{:0>100}", round)));
  }
  EXPECT_LT(ResidentBytes() - before, 4 << 20);
}

TEST(TimeLayoutTest, WritesEachElementAndReadsItBack) {
  const Zone tokyo = MUST(Zone::Load("Asia/Tokyo"));
  // An afternoon hour, one-digit fields and a fraction with a leading zero make padding, the
  // 12-hour clock and trimming visible. The date is a Monday and day 36 of its year.
  const Time time = Time::FromCivil({2024, 2, 5, 13, 4, 7, 42'000'000}, tokyo);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {kLayoutMessage, "2024-02-05 13:04:07.042 +0900 JST"},
      {"Monday January _2 06 3:4:5,0000pm MST", "Monday February  5 24 1:4:7,0420pm JST"},
      {"Month: Jan 2, Mon _2006 03PM 04 05.999 Z07", "Month: Feb 5, Mon _2024 01PM 04 07.042 +09"},
      {"2006 002 __2 150405.000-07:00:00", "2024 036  36 130407.042+09:00:00"},
  };
  for (const auto& [layout, text] : cases) {
    EXPECT_EQ(FormatTime(time, layout), text);
    EXPECT_EQ(MUST(ParseTime(layout, text, tokyo)), time) << text;
  }
  // A zone without letters writes its offset in their place: -5400 seconds is an hour and a half
  // west.
  EXPECT_EQ(FormatTime(time.In(Zone::Fixed(-5400)), "MST"), "-0130");
  // Twelve in the morning is midnight.
  EXPECT_EQ(MUST(ParseTime("3PM", "12AM")).Civil().hour, 0);
}

// Layouts are taken apart once and kept, so a layout must be known by its text, also when its
// buffer is reused, and many layouts in turn must each keep their own meaning.
TEST(TimeLayoutTest, EachLayoutKeepsItsMeaningWhateverCameBefore) {
  const Time time = Time::FromCivil({2024, 2, 5, 13, 4, 7, 42'000'000}, Zone::Utc());
  std::string layout = "2006-01-02";
  EXPECT_EQ(FormatTime(time, layout), "2024-02-05");
  layout = "15:04:05.00";
  EXPECT_EQ(FormatTime(time, layout), "13:04:07.04");
  // Goes past nine zeros on purpose: the expected digits end at the ninth, so wider fractions
  // write no more than nanoseconds.
  for (int width = 1; width <= 20; ++width) {
    const std::string fraction = "05." + std::string(width, '0');
    EXPECT_EQ(FormatTime(time, fraction), "07." + std::string("042000000").substr(0, width))
        << fraction;
  }
  EXPECT_EQ(FormatTime(time, "2006-01-02"), "2024-02-05");
  // A year before 0 has its sign and four digits. The zero fraction disappears together with its
  // point, but the blank before it stays.
  EXPECT_EQ(FormatTime(Time::FromCivil({-12, 1, 1}, Zone::Utc()), "2006 .999"), "-0012 ");
}

TEST(TimeLayoutTest, KnowsTheYearsThatTheWrittenFormsHold) {
  EXPECT_TRUE(IsInFourDigitYears(Time()));
  EXPECT_TRUE(IsInFourDigitYears(Time::FromUnix(253'402'300'799)));  // 9999-12-31T23:59:59Z.
  EXPECT_FALSE(IsInFourDigitYears(Time::FromUnix(253'402'300'800)));
  EXPECT_FALSE(IsInFourDigitYears(Time() - std::chrono::seconds(1)));
  // The ends of the 64-bit range must compare as outside without overflowing on the way.
  EXPECT_FALSE(IsInFourDigitYears(Time::FromUnix(INT64_MIN)));
  EXPECT_FALSE(IsInFourDigitYears(Time::FromUnix(INT64_MAX)));
  // Late on the last day, behind UTC, is the year 10000 in UTC.
  EXPECT_FALSE(IsInFourDigitYears(At("9999-12-31T23:30:00-01:00")));

  // Times outside move to the nearest bound. The one inside keeps its instant and only changes to
  // UTC, which the check of the offset confirms for every row.
  const struct {
    Time time;
    Time clamped;
  } clamps[] = {
      {At("9999-12-31T23:30:00-01:00"), At("9999-12-31T23:59:59.999999999Z")},
      {Time::FromUnix(INT64_MAX), At("9999-12-31T23:59:59.999999999Z")},
      {At("0001-01-01T00:00:00+01:00"), Time()},
      {Time::FromUnix(INT64_MIN), Time()},
      {At("2024-02-05T13:04:07.5+09:00"), At("2024-02-05T04:04:07.5Z")},
  };
  for (const auto& [time, clamped] : clamps) {
    EXPECT_EQ(ClampToFourDigitYears(time), clamped) << time;
    EXPECT_EQ(ClampToFourDigitYears(time).Offset(), 0) << time;
  }

  // A store of Berlin's wall clock holds no reading past 9999-12-31T23:59:59 there, an hour
  // before that moment in UTC; Apia's first reading of year 1 comes before UTC's.
  const Zone berlin = MUST(Zone::Load("Europe/Berlin"));
  const Zone apia = MUST(Zone::Load("Pacific/Apia"));
  // Berlin is an hour ahead in December, so 23:59:59 UTC is already in its year 10000 and the
  // upper bound lies an hour earlier. Time() is already within year 1 in Apia and stays.
  const struct {
    Time time;
    Zone zone;
    Time clamped;
  } zoned_clamps[] = {
      {At("9999-12-31T23:59:59Z"), berlin, At("9999-12-31T22:59:59.999999999Z")},
      {At("9999-12-31T22:00:00Z"), berlin, At("9999-12-31T22:00:00Z")},
      {Time::FromUnix(INT64_MIN), berlin, Time::FromCivil({.year = 1}, berlin)},
      {Time(), apia, Time()},
      {Time::FromUnix(INT64_MIN), apia, Time::FromCivil({.year = 1}, apia)},
      {At("2024-07-01T12:00:00+02:00"), berlin, At("2024-07-01T10:00:00Z")},
  };
  for (const auto& [time, zone, clamped] : zoned_clamps) {
    EXPECT_EQ(ClampToFourDigitYears(time, zone), clamped) << time;
    // Whatever the bound, the result read on the zone's own clock must show the year held to 1 to
    // 9999.
    EXPECT_EQ(ClampToFourDigitYears(time, zone).In(zone).Civil().year,
              std::clamp<int64_t>(time.In(zone).Civil().year, 1, 9999))
        << time;
  }
}

// An offset lies within a day either way: +24:00 and +23:60 read as a day or an hour off, and so
// moved a reading's time to the day before without a word.
TEST(TimeLayoutTest, AnOffsetIsWithinADay) {
  const struct {
    std::string_view layout;
    std::string_view offset;
    std::optional<int> seconds;  // East of UTC; none when the offset is refused.
  } cases[] = {
      {kLayoutRfc3339, "+23:59", 86340},
      {kLayoutRfc3339, "-23:59", -86340},
      {kLayoutRfc3339, "Z", 0},
      {kLayoutRfc3339, "-00:00", 0},
      {kLayoutRfc3339, "+24:00", {}},
      {kLayoutRfc3339, "-24:00", {}},
      {kLayoutRfc3339, "+23:60", {}},
      {kLayoutRfc3339, "+99:00", {}},
      {"2006-01-02T15:04:05-0700", "+2359", 86340},
      {"2006-01-02T15:04:05-0700", "+2400", {}},
      {"2006-01-02T15:04:05-07", "+23", 82800},
      {"2006-01-02T15:04:05-07", "-24", {}},
      {"2006-01-02T15:04:05-07:00:00", "+23:59:59", 86399},
      {"2006-01-02T15:04:05-07:00:00", "+23:59:60", {}},
  };
  for (const auto& [layout, offset, seconds] : cases) {
    const std::string text = fmt::format("2024-01-01T00:00:00{}", offset);
    const Result<Time> read = ParseTime(layout, text);
    // One comparison covers both outcomes: a refused text gives no value, which must equal the
    // empty `seconds`.
    EXPECT_EQ(read ? std::optional(read->Offset()) : std::nullopt, seconds) << text;
  }
  // The message names the part that is too large instead of calling the text unreadable.
  EXPECT_EQ(ErrorText(ParseRfc3339("2024-01-01T00:00:00+24:00")),
            R"(parsing time "2024-01-01T00:00:00+24:00": time zone offset hour out of range)");
}

TEST(TimeLayoutTest, SaysWhatDoesNotMatch) {
  // The second text is what follows the quoted input. A mismatch names the layout and the
  // remaining text; a value that reads well but cannot be names only the problem.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024/01/02", R"( as "2006-01-02": cannot parse "/01/02" as "-")"},
      {"2024-1-02", R"( as "2006-01-02": cannot parse "1-02" as "01")"},
      {"2024-13-02", ": month out of range"},
      {"2023-02-29", ": day out of range"},
      {"2024-01-02x", R"(: extra text: "x")"},
  };
  for (const auto& [text, problem] : cases) {
    EXPECT_EQ(ErrorText(ParseTime(kLayoutDate, text)),
              fmt::format("parsing time \"{}\"{}", text, problem));
  }
}

}  // namespace
}  // namespace velmor
