/*
 * Checks how query parameters become a selection of rows, and how the selected rows come back as
 * JSON. The first two tests call ReadSelection() alone with a fixed "now"; the later ones fill a
 * store in a temporary folder and query it by its path. Tests that use Local() set the process's
 * zone first, since both the expected times and the bounds without a zone depend on it. A wrapper
 * gathers the reply as one string, while the last test calls the writer form directly to see the
 * pieces.
 */
#include "services/apps/reading_query/reading_query.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/io_testing.h"
#include "base/time_layout.h"
#include "platform/readings/store.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::apps {
namespace {

using testing::HasSubstr;

Time Local(std::string_view text) {
  return MUST(ParseTime("2006-01-02 15:04:05", text, Zone::Local()));
}

// One case of the table below. An empty start means that no window is expected, and the end is
// then not looked at; newest is compared in every case, so a case with a window expects it to be
// unset.
struct Window {
  std::string_view query;
  std::string_view start, end;  // Local times; empty: none.
  std::optional<int64_t> newest;
};

TEST(ReadingQueryTest, ParametersChooseRowsOrAWindow) {
  const ScopedLocalZone zone("Asia/Tokyo");
  const Time now = Local("2024-03-27 10:17:30");  // A Wednesday.
  // Tokyo is nine hours ahead of UTC, so "01:00:00Z" is 10:00 here, and without "e" the window
  // ends ten minutes after now, at 10:27:30. That case passes with "fp=abc" because a start makes
  // ReadSelection() return before it reads fp. An "e" without "s" is not read either, which leaves
  // the default of one row. With tr the window ends at the last whole unit: weeks begin on Sunday,
  // so Wednesday the 27th gives the 17th to the 24th.
  const Window cases[] = {
      {"", "", "", 1},
      {"fp=10&lid=l&ts=R", "", "", 10},
      {"ts=h&fp=1&tr=true", "2024-03-27 09:00:00", "2024-03-27 10:00:00", {}},
      {"ts=minutes&fp=5", "2024-03-27 10:12:30", "2024-03-27 10:17:30", {}},
      {"ts=week&tr=1", "2024-03-17 00:00:00", "2024-03-24 00:00:00", {}},
      {"ts=mo&tr=T", "2024-02-01 00:00:00", "2024-03-01 00:00:00", {}},
      {"ts=y&fp=2&tr=t", "2022-01-01 00:00:00", "2024-01-01 00:00:00", {}},
      {"ts=d&fp=3&tr=0", "2024-03-24 10:17:30", "2024-03-27 10:17:30", {}},
      {"ts=sec&fp=%2B30", "2024-03-27 10:17:00", "2024-03-27 10:17:30", {}},
      {"s=2024-03-27T01:00:00Z&fp=abc", "2024-03-27 10:00:00", "2024-03-27 10:27:30", {}},
      {"s=20240327T100000 JST&e=2024-03-27T11:00:00.123456789123",
       "2024-03-27 10:00:00",
       "2024-03-27 11:00:00",
       {}},
      {"e=2024-03-27T11:00:00Z", "", "", 1},
  };
  for (const auto& [query, start, end, newest] : cases) {
    const readings::Selection selection =
        MUST(ReadSelection(net::Query::ParseLeniently(query), now));
    EXPECT_EQ(selection.newest, newest) << query;
    if (start.empty()) {
      EXPECT_FALSE(selection.start) << query;
      continue;
    }
    ASSERT_TRUE(selection.start && selection.end) << query;
    // Whole seconds are compared, so the fraction of the bound "11:00:00.123456789123" does not
    // matter here, only that it is accepted.
    EXPECT_EQ(selection.start->Unix(), Local(start).Unix()) << query;
    EXPECT_EQ(selection.end->Unix(), Local(end).Unix()) << query;
  }
  EXPECT_EQ(MUST(ReadSelection(net::Query::ParseLeniently("lid=l&aid=a&pid=p"), now)).area_id, "a");
  // The largest int64 count must not wrap round to a start in the future, whether the unit is a
  // fixed length or a calendar one.
  for (const std::string_view unit : {"mil", "h", "mo", "y"}) {
    const readings::Selection huge = MUST(ReadSelection(
        net::Query::ParseLeniently(fmt::format("ts={}&fp=9223372036854775807", unit)), now));
    EXPECT_LT(*huge.start, now) << unit;
  }

  // "m" alone begins with none of "mil", "min" and "mo", so it is no unit. "Xyz" comes back as
  // "xyz" because the text is lowered before it is matched. "fp=0" is a number but fails the check
  // for a positive count, while twenty nines do not fit an int64. A date without a time fits none
  // of the layouts.
  const struct {
    std::string_view query, error;
  } refused[] = {
      {"fp=0", "invalid fp: 0"},
      {"fp=abc", "invalid fp: "},
      {"fp=99999999999999999999", "invalid fp: "},
      {"tr=yes", "invalid tr: "},
      {"ts=m", "invalid ts: m"},
      {"ts=Xyz", "invalid ts: xyz"},
      {"s=2024-03-27", "invalid s: "},
      {"s=2024-03-27T10:00:00Z&e=tomorrow", "invalid e: "},
  };
  for (const auto& [query, error] : refused) {
    EXPECT_THAT(ErrorText(ReadSelection(net::Query::ParseLeniently(query), now)), HasSubstr(error))
        << query;
  }
}

// One month before March 31 is February 31; February 2023 has 28 days, so the three left over
// carry to March 3. Without tr the time of day stays at 12:00.
TEST(ReadingQueryTest, MonthsCarryOverflowingDays) {
  const ScopedLocalZone zone("UTC");
  const readings::Selection selection = MUST(
      ReadSelection(net::Query::ParseLeniently("ts=months&fp=1"), Local("2023-03-31 12:00:00")));
  EXPECT_EQ(selection.start->Unix(), Local("2023-03-03 12:00:00").Unix());
}

// The whole reply of a query.
Result<std::string> QueryReadings(const Context& context, const std::string& store,
                                  const readings::Selection& selection,
                                  const installation::IdentifierMap& names) {
  StringWriter out;
  // The qualified name is needed: inside this namespace the wrapper hides the function that takes
  // a writer. When the query fails, its error is returned and the text written so far is dropped.
  TRY(apps::QueryReadings(context, store, selection, names, out));
  return out.Take();
}

TEST(ReadingQueryTest, RowsComeWithNamesAndConvertedData) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("sensordata.db");
  const readings::Store store = MUST(readings::Store::Open(path));
  // Each reading lies half a second past the given second, so that the fraction shows in the
  // reply's timestamps and no row falls on a window's bound.
  const auto insert = [&](readings::DataType type, std::string_view data, int64_t seconds) {
    const readings::Reading reading{
        .origin = {.area_id = "a1", .layer_id = "l1", .kind_id = "k1", .physical_device_id = "p1"},
        .timestamp = Time::FromUnix(seconds, 500'000'000),
        .data_id = "d",
        .data_type = type,
        .data = MUST(readings::DataFromString(data, type))};
    MUST(store.Insert(reading));
  };
  insert(readings::DataType::kBinary, "AQID", 1);
  insert(readings::DataType::kString, "<b>&", 2);
  insert(readings::DataType::kJson, R"({"v": 1})", 3);
  ASSERT_OK(WriteFile(folder.Path("idmap.json"), R"({"AreaId": {"a1": "Kitchen"}})"));
  const installation::IdentifierMap names =
      MUST(installation::IdentifierMap::Read(folder.Path("idmap.json")));

  // The two newest of three rows are those at 2.5 s and 3.5 s, and they come oldest first: At(0)
  // is the string, At(1) the JSON.
  const std::string body = MUST(QueryReadings({}, path, {.newest = 2}, names));
  // Checked on the raw text, since parsing would turn the escapes of "<", ">" and "&" back into
  // the characters.
  EXPECT_THAT(body, HasSubstr(R"("Data":"\u003cb\u003e\u0026")"));
  const Value rows = MUST(json::Parse(body));
  ASSERT_EQ(rows.Elements().size(), 2);
  EXPECT_EQ(rows.At(0)["AreaName"], Value("Kitchen"));
  EXPECT_EQ(rows.At(0)["LayerName"], Value("Unknown"));
  EXPECT_EQ(rows.At(0)["Timestamp"], Value("1970-01-01T00:00:02.5Z"));
  // JSON data is nested in the record as a value, not quoted as a string.
  EXPECT_EQ(rows.At(1)["Data"], MUST(json::Parse(R"({"v": 1})")));

  // The window ends at 2 s, before the row at 2.5 s, so only the one at 1.5 s is in it. The empty
  // map makes every name "Unknown".
  const Value first = MUST(json::Parse(
      MUST(QueryReadings({}, path, {.start = Time::FromUnix(0), .end = Time::FromUnix(2)}, {}))));
  EXPECT_EQ(first.Elements().size(), 1);
  EXPECT_EQ(first.At(0)["Data"], Value("AQID"));
  EXPECT_EQ(first.At(0)["PhysicalDeviceName"], Value("Unknown"));
  EXPECT_EQ(MUST(QueryReadings({}, path, {.area_id = "none"}, {})), "[]");

  // Late in the year 9999 behind UTC is the year 10000 in UTC: still after every stored time.
  const auto count = [&](std::string_view query) {
    const readings::Selection selection =
        MUST(ReadSelection(net::Query::ParseLeniently(query), Time::FromUnix(10)));
    return MUST(json::Parse(MUST(QueryReadings({}, path, selection, {})))).Elements().size();
  };
  // As a start without "e", this bound lies far after the end, which is ten minutes past the tenth
  // second of 1970, so nothing matches. As an end, in the next line, it takes in all three rows.
  EXPECT_EQ(count("s=9999-12-31T23:00:00-05:00"), 0);
  EXPECT_EQ(count("s=1970-01-01T00:00:00Z&e=9999-12-31T23:00:00-05:00"), 3);
  EXPECT_THAT(ErrorText(QueryReadings({}, folder.Path("absent.db"), {}, {})),
              HasSubstr("failed to query db: "));

  // A client that has left ends its query.
  const CancelableContext gone = Context().WithCancel();
  gone.Cancel();
  EXPECT_TRUE(QueryReadings(gone, path, {}, names).Is(kErrCanceled));
}

TEST(ReadingQueryTest, ALongReplyLeavesInPiecesAsItIsRead) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("sensordata.db");
  const readings::Store store = MUST(readings::Store::Open(path));
  const std::string data(1000, 'x');
  for (int second = 0; second < 300; ++second) {
    MUST(store.Insert({.origin = {.area_id = "a"},
                       .timestamp = Time::FromUnix(second),
                       .data_type = readings::DataType::kString,
                       .data = Value(data)}));
  }

  WriteLog out;
  ASSERT_OK(apps::QueryReadings({}, path, {.start = Time::FromUnix(0), .end = Time::FromUnix(300)},
                                {}, out));
  // 300 rows of over 1000 bytes make more than 300 kB, several times the 64 KiB that are held
  // back.
  ASSERT_GT(out.writes.size(), 3);
  std::string whole;
  for (const std::string& piece : out.writes) {
    // A piece may hold the 65,536 bytes held back and the row that goes past them, so the limit
    // leaves room for one row of this size.
    EXPECT_LT(piece.size(), 70'000);
    whole += piece;
  }
  const Value rows = MUST(json::Parse(whole));
  ASSERT_EQ(rows.Elements().size(), 300);
  EXPECT_EQ(rows.At(299)["Data"], Value(data));

  // A short reply leaves in one piece, so that a failure can still be answered whole.
  WriteLog few;
  ASSERT_OK(apps::QueryReadings({}, path, {.newest = 3}, {}, few));
  EXPECT_EQ(few.writes.size(), 1);
}

}  // namespace
}  // namespace velmor::apps
