#include "platform/readings/store_reader.h"

#include <tuple>

namespace velmor::readings {
namespace {

constexpr int64_t kRowsPerBatch = 256;
constexpr int64_t kRowsPerDeletion = 2000;
constexpr int64_t kNoLimit = -1;

// Longer than a waiting writer sleeps between its tries.
constexpr Duration kPauseBetweenDeletions = 20ms;

struct Condition {
  std::string text = "TRUE";
  sqlite::Arguments arguments;
};

Condition MakeCondition(const Selection& selection, std::string_view timestamp) {
  Condition condition;
  const auto add = [&](std::string_view column, std::string_view comparison, std::string value) {
    if (value.empty()) return;
    condition.text += fmt::format(" AND {}{}?", column, comparison);
    condition.arguments.emplace_back(std::move(value));
  };

  if (selection.start) add(timestamp, ">=", FormatStoredBound(*selection.start));
  if (selection.end) add(timestamp, "<", FormatStoredBound(*selection.end));
  add("AreaId", "=", selection.area_id);
  add("LayerId", "=", selection.layer_id);
  add("PhysicalDeviceId", "=", selection.physical_device_id);
  if (selection.after_id) {
    condition.text += " AND Id>?";
    condition.arguments.emplace_back(*selection.after_id);
  }
  if (selection.up_to_id) {
    condition.text += " AND Id<=?";
    condition.arguments.emplace_back(*selection.up_to_id);
  }
  return condition;
}

}  // namespace

Result<std::vector<Row>> Scan::NextBatch(const Context& context) {
  if (ended_ || next_id_ > last_id_) return std::vector<Row>();

  const sqlite::Connection connection = TRY(database_.Connect(context));
  std::vector<Row> rows =
      TRY(connection.All<Row>(query_, arguments_, next_id_, last_id_, kRowsPerBatch));
  // Counting on past the last would overflow where that is the largest identifier there is.
  if (rows.empty() || rows.back().id >= last_id_) {
    ended_ = true;
  } else {
    next_id_ = rows.back().id + 1;
  }
  return rows;
}

Result<StoreReader> StoreReader::Open(std::string_view path, const ReaderOptions& options) {
  using Access = sqlite::Options::Access;
  return StoreReader(TRY(sqlite::Database::Open(
      path, {.access = options.read_only ? Access::kReadOnly : Access::kReadWrite,
             .busy_timeout = options.busy_timeout})));
}

Result<Scan> StoreReader::Select(const Context& context, const Selection& selection) const {
  // The best index finds the first and the last row once.
  const Condition indexed = MakeCondition(selection, "Timestamp");
  const std::string bounds =
      fmt::format("SELECT min(Id),max(Id) FROM (SELECT Id FROM SensorData WHERE {} {} LIMIT ?)",
                  indexed.text, selection.newest ? "ORDER BY Id DESC" : "");
  const sqlite::Connection connection = TRY(database_.Connect(context));
  Scan scan(database_);
  std::tie(scan.next_id_, scan.last_id_) = TRY((connection.One<std::tuple<int64_t, int64_t>>(
      bounds, indexed.arguments, selection.newest.value_or(kNoLimit))));

  // The "+" keeps the batches off the index of times, which would sort the whole window for each.
  Condition in_order = MakeCondition(selection, "+Timestamp");
  scan.query_ =
      fmt::format("SELECT {} FROM SensorData WHERE {} AND Id BETWEEN ? AND ? ORDER BY Id LIMIT ?",
                  Row::kColumnNames, in_order.text);
  scan.arguments_ = std::move(in_order.arguments);
  return scan;
}

Result<int64_t> StoreReader::LastGivenId() const {
  const sqlite::Connection connection = TRY(database_.Connect(Context()));
  // AUTOINCREMENT keeps the highest identifier here, also once its row has been deleted.
  const int64_t last = TRY(connection.One<int64_t>(
      "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name='SensorData'), 0)"));
  // The trigger manager's rows can be read before its sync has made them last. One lost to a power
  // cut after it was read would have its identifier given again, to a row that then counts as read.
  // A file without a log has synced each commit itself.
  if (const Status synced = connection.SyncLog(); !synced && !synced.Is(sqlite::kErrNoLog)) {
    return synced.error();
  }
  return last;
}

Result<int64_t> StoreReader::DeleteUpTo(const Context& context, std::string_view cutoff) const {
  const sqlite::Connection connection = TRY(database_.Connect(context));
  int64_t deleted = 0;
  while (true) {
    const sqlite::Changes changes = TRY(connection.Execute(
        "DELETE FROM SensorData WHERE Id IN (SELECT Id FROM SensorData WHERE Timestamp<=? LIMIT ?)",
        cutoff, kRowsPerDeletion));
    deleted += changes.rows;
    if (changes.rows < kRowsPerDeletion) return deleted;
    TRY(context.Sleep(kPauseBetweenDeletions));
  }
}

}  // namespace velmor::readings
