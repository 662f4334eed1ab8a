#include "platform/readings/store.h"

#include <algorithm>
#include <tuple>

#include "base/sqlite/migration.h"

namespace velmor::readings {
namespace {

using Outcomes = std::vector<Result<int64_t>>;

constexpr sqlite::Migration kMigrations[] = {
    {0,
     "CREATE TABLE \"SensorData\" (\n"
     "\t\t\"Id\" integer PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
     "\t\t\"AreaId\" text NOT NULL,\n"
     "\t\t\"LayerId\" text NOT NULL,\n"
     "\t\t\"KindId\" text NOT NULL,\n"
     "\t\t\"Timestamp\" text NOT NULL,\n"
     "\t\t\"Data\" text NOT NULL,\n"
     "\t\t\"DataType\" text NOT NULL,\n"
     "\t\t\"DataId\" text NOT NULL,\n"
     "\t\t\"VirtualDeviceId\" text NOT NULL,\n"
     "\t\t\"PhysicalDeviceId\" text NOT NULL\n"
     "\t)"},
    {1, R"(CREATE INDEX "AreaIdIndex" ON "SensorData" ("AreaId"))"},
    {2, R"(CREATE INDEX "LayerIdIndex" ON "SensorData" ("LayerId"))"},
    {3, R"(CREATE INDEX "TimestampIndex" ON "SensorData" ("Timestamp"))"},
    {4, R"(CREATE INDEX "VirtualDeviceIdIndex" ON "SensorData" ("VirtualDeviceId"))"},
    // The latest reading of each binding is found by a seek into this, where reading it from the
    // index above took every row. A store that has it already, made by hand, keeps it.
    {5, R"(CREATE INDEX IF NOT EXISTS "VirtualDeviceTimestampIndex" ON "SensorData" )"
        R"(("VirtualDeviceId","Timestamp"))"},
};

constexpr std::string_view kInsert =
    R"(INSERT INTO "SensorData"("AreaId","LayerId","KindId","Timestamp","Data","DataType",)"
    R"("DataId","VirtualDeviceId","PhysicalDeviceId") VALUES(?,?,?,?,?,?,?,?,?))";

Result<int64_t> InsertRow(const sqlite::Executor& executor, const Reading& reading) {
  const std::string data = reading.stored_data ? *reading.stored_data
                                               : TRY(DataToString(reading.data, reading.data_type));
  const Origin& origin = reading.origin;
  const sqlite::Changes changes = TRY(
      executor.Execute(kInsert, origin.area_id, origin.layer_id, origin.kind_id,
                       FormatStoredTime(reading.timestamp), data, DataTypeName(reading.data_type),
                       reading.data_id, origin.virtual_device_id, origin.physical_device_id));
  return changes.last_row_id;
}

}  // namespace

Result<Store> Store::Open(std::string_view path) {
  Store store(TRY(sqlite::MigrateOpen(path, kMigrations,
                                      {.setup = std::string(sqlite::kLaterSyncedWriteAheadLog)})));
  // A file whose table is not what its version says is refused now, not at the first reading.
  TRY(store.database_.Query(fmt::format("SELECT {} FROM SensorData", Row::kColumnNames)),
      "failed to prepare");
  return store;
}

Result<int64_t> Store::Insert(const Reading& reading) const {
  const Reading* const readings[] = {&reading};
  return std::move(InsertAll(readings).front());
}

Outcomes Store::InsertAll(std::span<const Reading* const> readings,
                          const std::function<void()>& on_visible) const {
  // The connection that commits has the log open, and so can sync it.
  Result<sqlite::Connection> connection = database_.Connect(Context());
  if (!connection) {
    if (on_visible) on_visible();
    return Outcomes(readings.size(), connection.error());
  }

  Outcomes outcomes = InsertUnsynced(*connection, readings);
  if (on_visible) on_visible();
  if (std::none_of(outcomes.begin(), outcomes.end(), [](const auto& outcome) { return outcome; })) {
    return outcomes;
  }
  if (const Status synced = connection->SyncLog(); !synced && !synced.Is(sqlite::kErrNoLog)) {
    for (Result<int64_t>& outcome : outcomes) outcome = synced.error();
  }
  return outcomes;
}

Outcomes Store::InsertUnsynced(const sqlite::Connection& connection,
                               std::span<const Reading* const> readings) {
  Result<Outcomes> together =
      connection.Transact([&](sqlite::Connection& transaction) -> Result<Outcomes> {
        Outcomes outcomes;
        for (const Reading* reading : readings) {
          outcomes.emplace_back(TRY(InsertRow(transaction, *reading)));
        }
        return outcomes;
      });
  if (together) return std::move(*together);

  // Nothing was stored. Each gets a try of its own, unless it would only wait for the lock again.
  Outcomes outcomes;
  for (const Reading* reading : readings) {
    outcomes.push_back(together.Is(sqlite::kErrBusy) ? together.error()
                                                     : InsertRow(connection, *reading));
  }
  return outcomes;
}

Result<std::optional<Reading>> Store::LastOfLayer(std::string_view layer_id) const {
  return FindWhere("LayerId=? ORDER BY Id DESC LIMIT 1", layer_id);
}

Result<std::optional<Reading>> Store::Find(int64_t row_id) const {
  return FindWhere("Id=?", row_id);
}

Result<int64_t> Store::LastRowId() const {
  return database_.One<int64_t>("SELECT coalesce(max(Id), 0) FROM SensorData");
}

Result<std::optional<Reading>> Store::FindWhere(std::string_view condition,
                                                const sqlite::Argument& argument) const {
  const std::optional<Row> row = TRY(database_.Find<Row>(
      fmt::format("SELECT {} FROM SensorData WHERE {}", Row::kColumnNames, condition), argument));
  if (!row) return std::nullopt;
  return TRY(ToReading(*row));
}

}  // namespace velmor::readings
