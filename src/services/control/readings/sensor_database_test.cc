#include "services/control/readings/sensor_database.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "base/file.h"
#include "platform/readings/store.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

// The trigger manager stores readings while a page is read: its figures and its rows must come
// from one and the same state of the store.
TEST(SensorDatabaseTest, APageAgreesWithItsFiguresWhileReadingsArrive) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const readings::Store store = MUST(readings::Store::Open(folder.Path("sensordata.db")));
  const Time start = MUST(ParseRfc3339("2024-05-01T00:00:00Z"));
  for (int second = 0; second < 2000; ++second) {
    ASSERT_OK(store.Insert({.timestamp = start + std::chrono::seconds(second), .data = "x"}));
  }

  std::atomic<bool> done = false;
  std::thread arriving([&] {
    while (!done) std::ignore = store.Insert({.timestamp = start, .data = "x"});
  });
  SensorDatabase database(folder.Path("sensordata.db"));
  int disagreeing = 0;
  for (int page = 0; page < 100; ++page) {
    int64_t read = 0;
    const NumberedPage figures =
        MUST(database.ExecQuery(Context(), {.count = 1'000'000}, [&read](const Record&) -> Status {
          ++read;
          return {};
        }));
    if (read != figures.total_count) ++disagreeing;
  }
  done = true;
  arriving.join();
  EXPECT_EQ(disagreeing, 0);
}

// Each binding's newest reading, whatever the order in which they were stored, and of two with the
// same stamp the one stored last, in the order of the bindings.
TEST(SensorDatabaseTest, TheLatestReadingOfEachBindingIsItsNewest) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const readings::Store store = MUST(readings::Store::Open(folder.Path("sensordata.db")));
  const struct {
    std::string_view binding;
    std::string_view time;
    std::string_view data;
  } stored[] = {
      {"b", "2024-05-01T00:00:02Z", "b newest"}, {"a", "2024-05-01T00:00:01Z", "a older"},
      {"c", "2024-05-01T00:00:05Z", "c first"},  {"a", "2024-05-01T00:00:03Z", "a newest"},
      {"b", "2024-05-01T00:00:01Z", "b older"},  {"c", "2024-05-01T00:00:05Z", "c last"},
  };
  for (const auto& [binding, time, data] : stored) {
    ASSERT_OK(store.Insert({.origin = {.virtual_device_id = std::string(binding)},
                            .timestamp = MUST(ParseRfc3339(time)),
                            .data = std::string(data)}));
  }
  SensorDatabase database(folder.Path("sensordata.db"));
  std::vector<std::string> latest;
  EXPECT_EQ(MUST(database.GetMostRecent(Context(),
                                        [&latest](const Record& record) -> Status {
                                          latest.push_back(*record.data.IfText());
                                          return {};
                                        })),
            3);
  EXPECT_THAT(latest, testing::ElementsAre("a newest", "b newest", "c last"));

  const readings::Store empty = MUST(readings::Store::Open(folder.Path("empty.db")));
  EXPECT_EQ(MUST(SensorDatabase(folder.Path("empty.db")).GetMostRecent(Context(), {})), 0);
}

// The first instant of the year 1 is a time like any other: a locator of a reading stored then
// leads to that reading, and not to an end of the store.
TEST(SensorDatabaseTest, AReadingAtTheStartOfTheYearOneCanBeTravelledFrom) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const readings::Store store = MUST(readings::Store::Open(folder.Path("sensordata.db")));
  for (const std::string_view time :
       {"0000-06-01T00:00:00Z", "0001-01-01T00:00:00Z", "2024-05-01T00:00:00Z"}) {
    ASSERT_OK(store.Insert({.timestamp = MUST(ParseRfc3339(time)), .data = std::string(time)}));
  }
  SensorDatabase database(folder.Path("sensordata.db"));
  const Time locator = MUST(LocateRow("0001-01-01T00:00:00Z"));

  for (const bool newest_first : {true, false}) {
    for (const Direction direction : {Direction::kNext, Direction::kPrevious}) {
      const RecordQuery query{
          .newest_first = newest_first, .direction = direction, .time = locator, .limit = 1};
      const std::vector<Record> found = MUST(database.GetDataRecords(Context(), query));
      ASSERT_EQ(found.size(), 1);
      EXPECT_EQ(found[0].data, Value("0001-01-01T00:00:00Z"))
          << newest_first << static_cast<int>(direction);
    }
  }
}

}  // namespace
}  // namespace velmor::control
