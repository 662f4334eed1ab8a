/*
 * Checks the shared transfer helpers one at a time: reading filter times, the window for today,
 * naming and matching files, and saving to disk. The window test builds its expected bounds with
 * ParseBoxTime(), so it rests on the parser that the first test covers. It also replaces the
 * process's local zone, which decides what day counts as today, and sets it to UTC at its end.
 * Only the last test writes files, in a temporary folder under a limit on room of its own.
 */
#include "automation/transfers/transfers.h"

#include <set>

#include "base/environment_testing.h"
#include "base/file.h"
#include "support/expect.h"

namespace velmor::action {
namespace {

TEST(TransfersTest, ReadsFilterTimesInTheirLayouts) {
  const Zone tokyo = MUST(Zone::Load("Asia/Tokyo"));
  // Tokyo is nine hours ahead of UTC, so the bare date 2024-05-01 there begins at 15:00 UTC on 30
  // April. The zone counts only for texts that name none. A "T" without an offset and a blank with
  // one are both refused, as no layout has them.
  const struct {
    std::string_view text;
    std::optional<Zone> zone;
    std::string_view expected;  // In UTC; empty for a refusal.
  } cases[] = {
      {"2024-05-01T09:30:00+09:00", {}, "2024-05-01T00:30:00Z"},
      {"2024-05-01T00:30:00.1234567Z", tokyo, "2024-05-01T00:30:00.1234567Z"},
      {"2024-05-01 09:30:00", tokyo, "2024-05-01T00:30:00Z"},
      {"2024-05-01 09:30:00", {}, "2024-05-01T09:30:00Z"},
      {"2024-05-01 9:30:00,25", {}, "2024-05-01T09:30:00.25Z"},
      {"2024-05-01", tokyo, "2024-04-30T15:00:00Z"},
      {"2024-05-01T09:30:00", {}, ""},
      {"2024-05-01 09:30:00+09:00", {}, ""},
      {"2024-02-30", {}, ""},
  };
  for (const auto& [text, zone, expected] : cases) {
    const Result<Time> time = ParseBoxTime(text, zone);
    EXPECT_EQ(time ? FormatRfc3339Nano(time->Utc()) : "", expected) << text;
  }
  EXPECT_EQ(ErrorText(ParseBoxTime("soon")),
            "datetime string soon should be instead in one of the following formats: "
            "[\"2006-01-02T15:04:05Z07:00\", \"2006-01-02T15:04:05.999999999Z\", "
            "\"2006-01-02T15:04:05Z\", \"2006-01-02 15:04:05.999999999\", \"2006-01-02 "
            "15:04:05\", \"2006-01-02\"]");
}

TEST(TransfersTest, NarrowsTheWindowToToday) {
  const Zone tokyo = MUST(Zone::Load("Asia/Tokyo"));
  Zone::OverrideLocal(tokyo);
  const Time now = MUST(ParseBoxTime("2024-05-01 12:00:00", tokyo));
  const Time midnight = MUST(ParseBoxTime("2024-05-01", tokyo));
  const Time ten = MUST(ParseBoxTime("2024-05-01 10:00:00", tokyo));

  const auto window = [&](Object properties) {
    return MUST(ReadTimeWindow(Properties(std::move(properties)), tokyo, now));
  };
  // Both bounds lie outside the day and move to its edges: 30 April up to midnight of 1 May, 8 May
  // down to midnight of 2 May.
  TimeWindow today = window(
      {{"ModifiedToday", true}, {"ModifiedAfter", "2024-04-30"}, {"ModifiedBefore", "2024-05-08"}});
  EXPECT_EQ(today.after, midnight);
  EXPECT_EQ(today.before, midnight + 24h);
  // Ten o'clock lies within the day, so it stays where it is and is not widened to midnight.
  EXPECT_EQ(window({{"ModifiedToday", true},
                    {"ModifiedAfter", "2024-05-01 10:00:00"},
                    {"ModifiedBefore", "2024-05-01"}})
                .after,
            ten);
  EXPECT_TRUE(today.Contains(midnight));
  EXPECT_FALSE(today.Contains(midnight + 24h));
  EXPECT_FALSE(window({}).after.has_value());

  // Days on which the clocks change end at the next midnight, 23 and 25 hours on.
  const Zone berlin = MUST(Zone::Load("Europe/Berlin"));
  // The hub's clock and the filter zone change together, so that both have the same midnight.
  Zone::OverrideLocal(berlin);
  for (const auto& [day, hours] : {std::pair{"2027-03-28", 23}, std::pair{"2027-10-31", 25}}) {
    const Time start = MUST(ParseBoxTime(day, berlin));
    const TimeWindow changed =
        MUST(ReadTimeWindow(Properties(Object{{"ModifiedToday", true}}), berlin, start + 12h));
    EXPECT_EQ(changed.after, start) << day;
    EXPECT_EQ(*changed.before - start, hours * 1h) << day;
  }
  Zone::OverrideLocal(Zone::Utc());
}

TEST(TransfersTest, NumbersTakenNames) {
  const std::set<std::string> taken = {"out/report.pdf", "out/report (1).pdf", "out/latest"};
  const auto exists = [&](const std::string& path) { return taken.contains(path); };
  // Both report.pdf and report (1).pdf are taken, so n = 2 is the first free number.
  EXPECT_EQ(FreeFileName("out", "report.pdf", exists), "out/report (2).pdf");
  // Without a dot there is no extension, and the number goes at the end.
  EXPECT_EQ(FreeFileName("out", "latest", exists), "out/latest (1)");
  EXPECT_EQ(FreeFileName("", "new.csv", exists), "new.csv");
  EXPECT_TRUE(MatchesName("report.pdf", "rep", "PartialMatch"));
  EXPECT_FALSE(MatchesName("Report.pdf", "rep", "PartialMatch"));
  EXPECT_TRUE(MatchesName("any", "", "ExactMatch"));
  EXPECT_FALSE(MatchesName("any", "any", "Other"));
}

// A download into a file is charged to the disk's room, and one past it leaves no part behind.
TEST(TransfersTest, ASavedDownloadPastTheDisksRoomLeavesNothing) {
  const ScopedEnvironment room("VELMOR_DISK_ROOM", std::to_string(1 << 20));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  StringReader small("small");
  EXPECT_EQ(MUST(SaveToFile(folder.Path("small"), small)), 5);
  // One byte more than the whole room of 1,048,576, so it cannot fit whatever the small file has
  // used.
  StringReader large(std::string((1 << 20) + 1, 'x'));
  EXPECT_TRUE(SaveToFile(folder.Path("large"), large).Is(kErrInsufficientStorage));
  EXPECT_FALSE(PathExists(folder.Path("large")));
}

}  // namespace
}  // namespace velmor::action
