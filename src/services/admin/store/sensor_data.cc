/*
 * Keeps sensor readings in one table, and their labels and parent rows in the database passed as
 * `primary`. Open() makes the readings' table and prepares the upsert for a full batch; Query()
 * streams rows to a visitor, while Insert() and Upsert() pull rows from a source within one
 * transaction. UpgradeTo5_2() first rebuilds an older label table, then looks for a marker row
 * and, without one, starts a task that derives layout rows from the readings. The marker is
 * written only after that pass has reached its end, so one that stopped early begins again at the
 * next call.
 */
#include "services/admin/store/sensor_data.h"

#include <set>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "base/time_layout.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

// Stored as the `id_name` of a row in the label table once the upgrade has run. With another text
// here the upgrade would run again.
constexpr std::string_view kUpgradeMarker = "Upg5.2r2";
constexpr std::string_view kLayerId = "LayerId";
constexpr std::string_view kPhysicalDeviceId = "PhysicalDeviceId";

// The row as it is kept: in UTC, under a number that the store gives it. A sender's "id" is never
// the key: one at the largest number would leave the table no other, and one of a stored row
// would refuse the batch.
SensorData AsStored(SensorData row) {
  row.id = 0;
  row.timestamp = row.timestamp.Utc();
  return row;
}

void Log(std::string_view prefix, const Error& error) {
  ServiceLog()->Println({prefix, error.Text()});
}

// The identifiers of a kind that have a label on the hub and no layout row.
Result<std::set<std::string>> Unplaced(const Database& primary, const std::string& hub,
                                       std::string_view id_name) {
  const auto placed = TRY(primary.All<std::string>(
      "SELECT id FROM sensor_layouts WHERE hub_id=? AND id_name=?", hub, id_name));
  const auto labelled = TRY(primary.All<std::string>(
      "SELECT id FROM sensor_data_labels WHERE hub_id=? AND id_name=?", hub, id_name));
  std::set<std::string> missing(labelled.begin(), labelled.end());
  // An identifier may have several layout rows, one for each parent; erasing it a second time does
  // nothing. Labels a, b and c with a layout row for b leave a and c.
  for (const std::string& id : placed) missing.erase(id);
  return missing;
}

// Places the layers and devices that have labels but no layout rows, from the readings that show
// them; "false" when it stopped before the end.
bool PlaceFromReadings(const Database& primary, const Database& sensor) {
  ServiceLog()->Print("UpgradeTo5_2: start");
  const Result<std::vector<std::string>> hubs = primary.All<std::string>(
      "SELECT hub_id FROM sensor_data_labels WHERE id_name IN (?,?) GROUP BY hub_id", kLayerId,
      kPhysicalDeviceId);
  if (!hubs) {
    Log("fail to upgrade sensor data label to 5.2, ", hubs.error());
    return false;
  }
  for (const std::string& hub : *hubs) {
    const Result<std::set<std::string>> devices = Unplaced(primary, hub, kPhysicalDeviceId);
    // The second query runs only if the first succeeded, and otherwise takes over its error. One
    // check of `layers` thus covers both, and `*devices` may be read after it.
    const Result<std::set<std::string>> layers =
        devices ? Unplaced(primary, hub, kLayerId) : Result<std::set<std::string>>(devices.error());
    if (!layers) {
      Log("fail to upgrade sensor data label to 5.2, ", layers.error());
      return false;
    }
    // Most of the cost lies in reading the readings, so a hub whose labels are all placed is
    // passed over before that.
    if (devices->empty() && layers->empty()) continue;

    std::string question_layers;
    std::string question_devices;
    // The arguments must follow the markers: the hub, then the layers, then the devices. Two
    // layers and one device make `IN (?,?)` and `IN (?)`, with four arguments in all.
    Arguments arguments{hub};
    for (const std::string& layer : *layers) {
      question_layers += question_layers.empty() ? "?" : ",?";
      arguments.emplace_back(layer);
    }
    for (const std::string& device : *devices) {
      question_devices += question_devices.empty() ? "?" : ",?";
      arguments.emplace_back(device);
    }
    const std::string sql = fmt::format(
        "SELECT layer_id,physical_device_id,area_id FROM sensor_data WHERE hub_id=? AND "
        "(layer_id IN ({}) OR physical_device_id IN ({})) GROUP BY layer_id,physical_device_id "
        "ORDER BY MAX(timestamp) DESC",
        question_layers, question_devices);
    const auto rows = sensor.All<std::tuple<std::string, std::string, std::string>>(sql, arguments);
    if (!rows) {
      Log("error while upgrading sensor data label to 5.2, ", rows.error());
      continue;
    }
    for (const auto& [layer, device, area] : *rows) {
      // A row was selected for its device or for its layer, so each is tested by itself; the other
      // may have its place already. A device is put under its layer, and a layer under its area.
      if (devices->contains(device)) {
        if (Status made =
                EnsureLayout(primary, {hub, std::string(kPhysicalDeviceId), device, layer});
            !made) {
          Log("error while upgrading sensor data label to 5.2, ", made.error());
        }
      }
      if (layers->contains(layer)) {
        if (Status made = EnsureLayout(primary, {hub, std::string(kLayerId), layer, area}); !made) {
          Log("error while upgrading sensor data label to 5.2, ", made.error());
        }
      }
    }
  }
  return true;
}

// Must equal the number of columns in the INSERT below and of the values that Upsert() adds for a
// row: the two key columns and the nine of `kKept`. Otherwise the marker numbers and the arguments
// drift apart.
constexpr size_t kUpsertColumns = 11;

// The statement for `rows` rows, prepared once for the batch: a field that arrives empty (or a
// zero time, the argument ?1) keeps what is stored.
std::string UpsertStatement(const SqlDialect& dialect, size_t rows) {
  constexpr std::string_view kKept[] = {
      "area_id",   "layer_id", "kind_id",           "timestamp",         "data",
      "data_type", "data_id",  "virtual_device_id", "physical_device_id"};
  std::vector<std::string> updates;
  std::vector<std::string> changes;
  for (const std::string_view column : kKept) {
    // A time has no empty text to compare with, so it is held against ?1, the zero time that
    // Upsert() puts at the head of its arguments.
    const std::string_view empty = column == "timestamp" ? "?1" : "''";
    const std::string inserted = dialect.Inserted(column);
    // With L1 stored, an arriving empty layer leaves L1, and an arriving L2 replaces it. A sender
    // therefore can't clear a field by sending it empty.
    updates.push_back(fmt::format("{0}=CASE WHEN {1}={2} THEN sensor_data.{0} ELSE {1} END", column,
                                  inserted, empty));
    // True only when the arriving value isn't empty and differs from the stored one. `IS NOT` also
    // counts a stored null as different; `<>` would yield null there, and the column would never
    // be filled.
    changes.push_back(
        fmt::format("({1}<>{2} AND {1} IS NOT sensor_data.{0})", column, inserted, empty));
  }
  std::vector<std::string> values;
  for (size_t row = 0; row < rows; ++row) {
    std::vector<std::string> markers;
    for (size_t column = 0; column < kUpsertColumns; ++column) {
      // Numbered markers let the rows share ?1. The first row takes ?2 to ?12 and the second ?13
      // to ?23.
      markers.push_back(fmt::format("?{}", 2 + row * kUpsertColumns + column));
    }
    values.push_back(fmt::format("({})", Join(markers, ",")));
  }
  // A row sent again as it is stored, as hubs do after a failed push, is left alone.
  return fmt::format(
      "INSERT INTO sensor_data(hub_id,row_id,area_id,layer_id,kind_id,timestamp,data,data_type,"
      "data_id,virtual_device_id,physical_device_id) VALUES{} {}",
      Join(values, ","),
      dialect.Upsert("hub_id,row_id", Join(updates, ","), Join(changes, " OR ")));
}

}  // namespace

// A row that exists already is left as it is and still gives OK, so callers needn't look first.
// The fields of `layout` fill the four markers, so their order must be that of the columns.
Status EnsureLayout(const Executor& primary, const SensorLayout& layout) {
  TRY(primary.Execute(fmt::format("INSERT INTO sensor_layouts(hub_id,id_name,id,parent_id) "
                                  "VALUES(?,?,?,?) {}",
                                  primary.Dialect().IgnoreDuplicate("hub_id")),
                      layout));
  return {};
}

Status UpdateIdNameLabels(const Executor& primary, std::string_view hub_id,
                          const std::vector<IdNameLabels>& groups) {
  // An empty label keeps the one that is stored.
  const SqlDialect& dialect = primary.Dialect();
  // The CASE acts only when the row exists: a stored "Door" survives an empty label, while a new
  // identifier is inserted even if its label is empty.
  const std::string inserted = dialect.Inserted("label");
  const std::string upsert = fmt::format(
      "INSERT INTO sensor_data_labels(hub_id,id_name,id,label) VALUES(?,?,?,?) {}",
      dialect.Upsert(
          "hub_id,id_name,id",
          fmt::format("label=CASE WHEN {0}='' THEN sensor_data_labels.label ELSE {0} END",
                      inserted),
          {}));
  // The first failure ends the loop. No transaction is opened here, so the labels are stored
  // together or not at all only if the caller passes one as `primary`.
  for (const IdNameLabels& group : groups) {
    for (const auto& [id, label] : group.labels) {
      TRY(primary.Execute(upsert, hub_id, group.id_name, id, label));
    }
  }
  return {};
}

// The key has to stay the same three columns that UpdateIdNameLabels() names as its conflict,
// since an upsert needs a unique key to meet.
TableDefinition SensorDataLabelTable() {
  return {.name = std::string(kSensorDataLabelTable),
          .columns = ColumnsOf<SensorDataLabel>(),
          .primary_key = {"hub_id", "id_name", "id"}};
}

// The parent belongs to the key, so a device seen on two layers has a row under each.
TableDefinition SensorLayoutTable() {
  return {.name = std::string(kSensorLayoutTable),
          .columns = ColumnsOf<SensorLayout>(),
          .primary_key = {"hub_id", "id_name", "id", "parent_id"}};
}

Result<SensorDataModel> SensorDataModel::Open(Database sensor) {
  // The unique index over `hub_id` and `row_id` is what UpsertStatement() relies on to recognize a
  // row sent again; the automatic `id` can't serve for that.
  TRY(EnsureTable(
      sensor,
      {.name = std::string(kSensorDataTable),
       .columns = ColumnsOf<SensorData>(),
       .primary_key = {"id"},
       .autoincrement = true,
       .indexes = {
           {.name = "idx_sensor_data_hub_row_id", .columns = {"hub_id", "row_id"}, .unique = true},
           {.name = "idx_sensor_data_layer_id", .columns = {"layer_id"}},
           // Charts select a hub's layer over a range of time, and read each of its rows: on a
           // server the rows of one chart then lie together.
           {.name = "idx_sensor_data_hub_layer_timestamp",
            .columns = {"hub_id", "layer_id", "timestamp"},
            .clustered = true},
           {.name = "idx_sensor_data_timestamp", .columns = {"timestamp"}}}}));
  // Built once for the largest batch, and before `sensor` is moved away, since its dialect decides
  // both the text and the number of rows.
  std::string upsert = UpsertStatement(sensor.Dialect(), sensor.Dialect().RowsPerStatement());
  return SensorDataModel(std::move(sensor), std::move(upsert));
}

Status SensorDataModel::Query(const SensorDataListOption& options,
                              const SensorDataVisitor& visit) const {
  std::string sql = "SELECT " + ColumnList<SensorData>() + " FROM sensor_data";
  std::vector<std::string> conditions;
  Arguments arguments;
  // Asking for the last records sets aside the time range, the order by number, and limit and
  // offset; the filters by hub, area, layer and device still apply.
  const bool last = options.last_records > 0;
  // The start is included and the end is not, so two ranges that meet at one instant don't both
  // return its row.
  if (!last && options.start) {
    conditions.push_back("timestamp>=?");
    arguments.emplace_back(ClampToFourDigitYears(*options.start, sensor_.Dialect().TimeZone()));
  }
  if (!last && options.end) {
    conditions.push_back("timestamp<?");
    arguments.emplace_back(ClampToFourDigitYears(*options.end, sensor_.Dialect().TimeZone()));
  }
  const std::pair<std::string_view, const std::string*> filters[] = {
      {"hub_id", &options.hub_id},
      {"area_id", &options.area_id},
      {"layer_id", &options.layer_id},
      {"virtual_device_id", &options.virtual_device_id},
      {"physical_device_id", &options.physical_device_id}};
  // An empty filter means no restriction, not a search for empty values. The column names come
  // from the list above, and the values travel as arguments.
  for (const auto& [column, value] : filters) {
    if (value->empty()) continue;
    conditions.push_back(std::string(column) + "=?");
    arguments.emplace_back(*value);
  }
  if (!conditions.empty()) sql += " WHERE " + Join(conditions, " AND ");
  if (last) {
    // The database turns the newest rows round, so that they stream like any others and a large
    // count is never held here.
    sql = fmt::format(
        "SELECT * FROM ({} ORDER BY timestamp DESC,id DESC LIMIT ?) AS newest ORDER BY "
        "timestamp,id",
        sql);
    // Has to come after the conditions' arguments, since its marker stands last. With 3 asked of
    // ids 1 to 5 at rising times, the inner query takes 5, 4, 3 and the visitor sees 3, 4, 5.
    arguments.emplace_back(options.last_records);
  } else {
    // Said outright: a server may keep the rows in another order than their numbers'.
    sql += options.order_by_id ? " ORDER BY id" : " ORDER BY timestamp";
    if (options.limit != 0 || options.offset != 0) {
      // A skip needs a limit in SQL.
      sql += " LIMIT ? OFFSET ?";
      // An offset of 20 without a limit becomes `kNoLimit` and 20; two zeros add no clause at all.
      arguments.emplace_back(options.limit != 0 ? options.limit : kNoLimit);
      arguments.emplace_back(options.offset);
    }
  }

  // Rows are decoded and handed over one at a time. An error from the visitor ends the reading and
  // is returned, so a visitor can also use it to stop.
  Cursor cursor = TRY(sensor_.Query(sql, arguments));
  while (TRY(cursor.Next())) TRY(visit(cursor.Current().Get<SensorData>()));
  return {};
}

Status SensorDataModel::Insert(const SensorDataSource& next) const {
  return sensor_.Transact([&](Connection& transaction) -> Status {
    while (std::optional<SensorData> row = TRY(next())) {
      // The qualifier is needed because the member of the same name hides the free function. A
      // failing row or source leaves the transaction with its error and ends the batch.
      TRY(admin::Insert(transaction, kSensorDataTable, AsStored(std::move(*row)), "id"));
    }
    return {};
  });
}

Status SensorDataModel::Upsert(const SensorDataSource& next) const {
  return sensor_.Transact([&](Connection& transaction) -> Status {
    // As many rows to a statement as the database wants: a server would take a round trip for
    // each.
    const size_t rows_per_statement = transaction.Dialect().RowsPerStatement();
    // The first argument is the zero time for ?1. It stays in place for the whole run, and the
    // rows' values follow it.
    Arguments arguments{Time()};
    size_t rows = 0;
    const auto store = [&]() -> Status {
      // Reached at the end when the source was empty or its last row filled a batch; a statement
      // without rows would not be valid SQL.
      if (rows == 0) return {};
      // A full batch uses the prepared text, and only a shorter rest has its own built. With ten
      // rows to a statement, 25 rows make two full ones and one of five.
      TRY(transaction.Execute(
          rows == rows_per_statement ? upsert_ : UpsertStatement(transaction.Dialect(), rows),
          arguments));
      // Shrinks back to the zero time alone. The second argument would fill new places, of which
      // there are none when shrinking.
      arguments.resize(1, Argument(std::nullopt));
      rows = 0;
      return {};
    };
    while (std::optional<SensorData> row = TRY(next())) {
      const SensorData& stored = *row;
      // The order must be that of the INSERT's column list. The sender's `id` isn't among the
      // values, and the time is turned to UTC as in AsStored().
      for (Argument& value : Arguments{
               stored.hub_id, static_cast<int64_t>(stored.row_id), stored.area_id, stored.layer_id,
               stored.kind_id, stored.timestamp.Utc(), stored.data, stored.data_type,
               stored.data_id, stored.virtual_device_id, stored.physical_device_id}) {
        arguments.push_back(std::move(value));
      }
      if (++rows == rows_per_statement) TRY(store());
    }
    return store();
  });
}

void MigradeTo5_2_1(const Database& primary) {
  // The index tells an older table from the present one, whose definition has none. A table
  // without it needs no rebuilding.
  const Result<bool> older =
      HasIndex(primary, kSensorDataLabelTable, "idx_sensor_data_labels_hub_id");
  if (!older) {
    Log("fail to migrate sensor_data_label table to 5.2.1, ", older.error());
    return;
  }
  if (!*older) return;
  ServiceLog()->Print("MigradeTo5_2_1: start");
  const Status rebuilt = primary.Transact([](Connection& transaction) -> Status {
    // The old table gives up its name first, so that the new one can be made under it and filled
    // from the old. Dropping the old one takes its index along, and the next call then returns
    // early.
    TRY(transaction.Execute("ALTER TABLE sensor_data_labels RENAME TO old_sensor_data_labels"));
    TRY(EnsureTable(transaction, SensorDataLabelTable()));
    TRY(
        transaction.Execute("INSERT INTO sensor_data_labels(hub_id,id_name,id,label) "
                            "SELECT hub_id,id_name,id,label FROM old_sensor_data_labels"));
    TRY(transaction.Execute("DROP TABLE old_sensor_data_labels"));
    return {};
  });
  if (!rebuilt) {
    Log("fail to migrate sensor_data_label table to 5.2.1, ", rebuilt.error());
    return;
  }
  ServiceLog()->Print("MigradeTo5_2_1: end");
}

void SensorDataModel::UpgradeTo5_2(const Database& primary, TaskGroup& tasks) const {
  MigradeTo5_2_1(primary);
  const Result<std::optional<int64_t>> marker = primary.Find<int64_t>(
      "SELECT 1 FROM sensor_data_labels WHERE id_name=? AND hub_id='' AND id='' AND label=''",
      kUpgradeMarker);
  if (!marker) {
    Log("fail to upgrade sensor data label to 5.2, ", marker.error());
    return;
  }
  // Tests whether a row was found, not the number in it; a failed query has been dealt with above.
  if (*marker) return;
  // The task may run after this call has returned, so it holds its own copies of both databases
  // instead of references to the caller's or to this model.
  const Status spawned = tasks.Spawn([primary, sensor = sensor_](const Context&) -> Status {
    // A pass that stopped has already logged its error. The task still ends with OK, but leaves
    // the marker unwritten.
    if (!PlaceFromReadings(primary, sensor)) return {};
    // A marker that is there by now, from another run, is not an error: the duplicate is ignored.
    const Result<Changes> marked = primary.Execute(
        fmt::format("INSERT INTO sensor_data_labels(hub_id,id_name,id,label) VALUES('',?,'','') {}",
                    primary.Dialect().IgnoreDuplicate("hub_id")),
        kUpgradeMarker);
    if (marked) ServiceLog()->Print("UpgradeTo5_2: end");
    return {};
  });
  if (!spawned) Log("fail to upgrade sensor data label to 5.2, ", spawned.error());
}

}  // namespace velmor::admin
