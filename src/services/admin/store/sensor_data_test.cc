#include "services/admin/store/sensor_data.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "net/sql/mysql/server_testing.h"
#include "services/admin/store/mysql_database.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::ElementsAre;

SensorData Reading(uint64_t row, std::string_view time, std::string data = "1") {
  return {.hub_id = "hub",
          .row_id = row,
          .area_id = "area",
          .layer_id = "layer",
          .timestamp = MUST(ParseRfc3339(time)),
          .data = std::move(data)};
}

SensorDataSource From(std::vector<SensorData> rows) {
  auto next = std::make_shared<size_t>(0);
  return [rows = std::move(rows), next]() -> Result<std::optional<SensorData>> {
    if (*next == rows.size()) return std::optional<SensorData>();
    return std::make_optional(rows[(*next)++]);
  };
}

enum class Backend { kSqlite, kMysql };

// The same on a file and on a server.
class SensorDataTest : public testing::TestWithParam<Backend> {
 protected:
  std::vector<std::string> Times(const SensorDataListOption& options) {
    std::vector<std::string> times;
    MUST(model_.Query(options, [&](const SensorData& row) -> Status {
      times.push_back(FormatRfc3339(row.timestamp.Utc()).substr(11, 5));
      return {};
    }));
    return times;
  }

  Database Open() {
    if (GetParam() == Backend::kSqlite) return MUST(OpenSqliteDatabase(folder_.Path("sensor.db")));
    server_.emplace();
    return MUST(OpenMysqlDatabase(MUST(mysql::Dsn::Parse(server_->DsnText()))));
  }

  // The stored times, whichever form the database keeps them in.
  std::vector<std::tuple<int64_t, std::string, Time>> Stored() const {
    return MUST(sensor_.All<std::tuple<int64_t, std::string, Time>>(
        "SELECT row_id,data,timestamp FROM sensor_data ORDER BY row_id"));
  }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  std::optional<mysql::TestServer> server_;
  const Database sensor_ = Open();
  const SensorDataModel model_ = MUST(SensorDataModel::Open(sensor_));
};

INSTANTIATE_TEST_SUITE_P(Backends, SensorDataTest,
                         testing::Values(Backend::kSqlite, Backend::kMysql),
                         [](const testing::TestParamInfo<Backend>& backend) {
                           return backend.param == Backend::kSqlite ? "Sqlite" : "Mysql";
                         });

Time At(std::string_view text) { return MUST(ParseRfc3339(text)); }

TEST_P(SensorDataTest, QueriesWindowsAndTheNewestRows) {
  ASSERT_OK(model_.Insert(From(
      {Reading(1, "2024-05-01T10:02:00Z"), Reading(2, "2024-05-01T19:00:00+09:00"),  // 10:00 UTC
       Reading(3, "2024-05-01T10:03:00Z"), Reading(4, "2024-05-01T10:01:00Z")})));
  EXPECT_EQ(MUST(sensor_.One<Time>("SELECT timestamp FROM sensor_data WHERE row_id=2")),
            At("2024-05-01T10:00:00Z"));
  EXPECT_THAT(Times({.hub_id = "hub"}), ElementsAre("10:00", "10:01", "10:02", "10:03"));
  EXPECT_THAT(
      Times({.start = MUST(ParseRfc3339("2024-05-01T10:01:00Z")), .limit = 5, .last_records = 3}),
      ElementsAre("10:01", "10:02", "10:03"));
  EXPECT_THAT(Times({.start = MUST(ParseRfc3339("2024-05-01T19:01:00+09:00")),
                     .end = MUST(ParseRfc3339("2024-05-01T10:03:00Z"))}),
              ElementsAre("10:01", "10:02"));
  EXPECT_THAT(Times({.offset = 1, .limit = 2}), ElementsAre("10:01", "10:02"));
  EXPECT_THAT(Times({.offset = 3}), ElementsAre("10:03"));
  EXPECT_THAT(Times({.order_by_id = true}), ElementsAre("10:02", "10:00", "10:03", "10:01"));
  EXPECT_THAT(Times({.layer_id = "other"}), ElementsAre());
  // Bounds beyond the years that stored times lie in, once in UTC, bound nothing.
  EXPECT_THAT(Times({.start = MUST(ParseRfc3339("0001-01-01T00:00:00+01:00")),
                     .end = MUST(ParseRfc3339("9999-12-31T23:59:59-12:00"))}),
              ElementsAre("10:00", "10:01", "10:02", "10:03"));

  int delivered = 0;
  const Status stopped = model_.Query({}, [&](const SensorData&) -> Status {
    if (++delivered == 2) return Error("full");
    return {};
  });
  EXPECT_EQ(ErrorText(stopped), "full");
  EXPECT_EQ(delivered, 2);
}

TEST_P(SensorDataTest, UpsertsByHubAndRowAndUndoesAFailedBatch) {
  ASSERT_OK(model_.Insert(From({Reading(1, "2024-05-01T10:00:00Z", "old")})));
  ASSERT_OK(model_.Upsert(
      From({Reading(1, "2024-05-01T10:05:00Z", ""), Reading(2, "2024-05-01T10:06:00Z", "new")})));
  EXPECT_THAT(Stored(), ElementsAre(std::tuple{1, "old", At("2024-05-01T10:05:00Z")},
                                    std::tuple{2, "new", At("2024-05-01T10:06:00Z")}));

  // Rows beyond one statement's share, sent again in part, each stored once.
  std::vector<SensorData> many;
  for (uint64_t row = 1; row <= 250; ++row) {
    many.push_back(Reading(row, "2024-05-01T11:00:00Z", row == 2 ? "" : std::to_string(row)));
  }
  many.push_back(Reading(150, "2024-05-01T12:00:00Z", "again"));
  ASSERT_OK(model_.Upsert(From(many)));
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 250U);
  EXPECT_EQ(stored[1],
            (std::tuple<int64_t, std::string, Time>{2, "new", At("2024-05-01T11:00:00Z")}));
  EXPECT_EQ(stored[149],
            (std::tuple<int64_t, std::string, Time>{150, "again", At("2024-05-01T12:00:00Z")}));
  EXPECT_EQ(stored[249],
            (std::tuple<int64_t, std::string, Time>{250, "250", At("2024-05-01T11:00:00Z")}));

  EXPECT_FALSE(model_.Insert(
      From({Reading(300, "2024-05-01T10:07:00Z"), Reading(1, "2024-05-01T10:08:00Z")})));
  EXPECT_EQ(MUST(sensor_.One<int64_t>("SELECT count(*) FROM sensor_data")), 250);
  EXPECT_FALSE(model_.Upsert([]() -> Result<std::optional<SensorData>> { return Error("cut"); }));

  // A reading whose time the table cannot hold in order undoes its batch, on a file as on a server.
  SensorData far = Reading(301, "2024-05-01T10:09:00Z");
  far.timestamp = Time::FromCivil({.year = 12000, .month = 1, .day = 1}, Zone::Utc());
  EXPECT_FALSE(model_.Insert(From({Reading(302, "2024-05-01T10:10:00Z"), far})));
  EXPECT_FALSE(model_.Upsert(From({Reading(302, "2024-05-01T10:10:00Z"), far})));
  EXPECT_EQ(MUST(sensor_.One<int64_t>("SELECT count(*) FROM sensor_data")), 250);
}

TEST_P(SensorDataTest, GivesEveryInsertedRowItsOwnNumber) {
  SensorData largest = Reading(1, "2024-01-01T00:00:00Z");
  largest.id = INT64_MAX;
  ASSERT_OK(model_.Insert(From({largest})));
  SensorData taken = Reading(2, "2024-01-01T00:01:00Z");
  taken.id = 1;
  ASSERT_OK(model_.Insert(From({taken, Reading(3, "2024-01-01T00:02:00Z")})));
  EXPECT_THAT(MUST(sensor_.All<std::tuple<int64_t, int64_t>>(
                  "SELECT id,row_id FROM sensor_data ORDER BY id")),
              ElementsAre(std::tuple{1, 1}, std::tuple{2, 2}, std::tuple{3, 3}));
}

TEST(SensorLabelTest, RebuildsTheOlderLabelTableAndPlacesLayersFromReadings) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Database primary = MUST(OpenSqliteDatabase(folder.Path("primary.db")));
  const Database sensor = MUST(OpenSqliteDatabase(folder.Path("sensor.db")));
  ASSERT_OK(primary.Execute(
      "CREATE TABLE sensor_data_labels(hub_id text,id_name text,id text,label text);"
      "CREATE INDEX idx_sensor_data_labels_hub_id ON sensor_data_labels(hub_id);"
      "INSERT INTO sensor_data_labels VALUES('hub','LayerId','L1','First'),"
      "('hub','LayerId','L2','Second')"));
  ASSERT_OK(EnsureTable(primary, SensorDataLabelTable()));
  ASSERT_OK(EnsureTable(primary, SensorLayoutTable()));
  ASSERT_OK(primary.Execute("INSERT INTO sensor_layouts VALUES('hub','LayerId','L2','A9')"));
  const SensorDataModel model = MUST(SensorDataModel::Open(sensor));
  SensorData reading = Reading(1, "2024-05-01T10:00:00Z");
  reading.layer_id = "L1";
  ASSERT_OK(model.Insert(From({reading})));

  {
    TaskGroup tasks;
    model.UpgradeTo5_2(primary, tasks);
    ASSERT_OK(tasks.Wait());
  }
  EXPECT_EQ(MUST(primary.One<int64_t>("SELECT count(*) FROM sqlite_master WHERE "
                                      "name='idx_sensor_data_labels_hub_id'")),
            0);
  EXPECT_THAT(
      MUST(primary.All<std::string>("SELECT id||'<'||parent_id FROM sensor_layouts ORDER BY id")),
      ElementsAre("L1<area", "L2<A9"));
  EXPECT_EQ(MUST(primary.One<int64_t>(
                "SELECT count(*) FROM sensor_data_labels WHERE id_name='Upg5.2r2'")),
            1);
  EXPECT_EQ(MUST(primary.One<std::string>("SELECT label FROM sensor_data_labels WHERE id='L2'")),
            "Second");
}

}  // namespace
}  // namespace velmor::admin
