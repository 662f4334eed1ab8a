/*
 * Keeps chart definitions in the database and describes the tables of charts and kiosk settings. A
 * chart's device IDs lie in one text column, which its two accessors split and join. Saving
 * overwrites a stored chart and never inserts one.
 */
#include "services/admin/store/charts.h"

#include "base/text.h"

namespace velmor::admin {

std::vector<std::string> UserSensorChart::GetDeviceIDs() const {
  // A list of just one empty ID joins to an empty text too, and so reads back as no IDs.
  if (device_ids.empty()) return {};
  return Split(device_ids, kDeviceIdSeparator);
}

void UserSensorChart::SetDeviceIDs(const std::vector<std::string>& ids) {
  device_ids = Join(ids, kDeviceIdSeparator);
}

TableDefinition UserSensorChartTable() {
  return {.name = std::string(kUserSensorChartTable),
          .columns = ColumnsOf<UserSensorChart>(),
          .primary_key = {"uuid"},
          .indexes = {{.name = "idx_user_sensor_charts_username", .columns = {"username"}}}};
}

TableDefinition UserKioskSettingTable() {
  return {.name = std::string(kUserKioskSettingTable),
          .columns = ColumnsOf<UserKioskSetting>(),
          .primary_key = {"username"}};
}

Status SaveChart(const Database& database, const UserSensorChart& chart) {
  // The transaction holds the write lock from its start, so no deletion comes between the count
  // and the update.
  return database.Transact([&chart](Connection& transaction) -> Status {
    const int64_t stored = TRY(transaction.One<int64_t>(
        fmt::format("SELECT count(*) FROM {} WHERE uuid = ?", kUserSensorChartTable), chart.uuid));
    if (stored == 0) return Errorf("the chart {} is no more", chart.uuid).WithKind(kErrNotFound);
    TRY(Update(transaction, kUserSensorChartTable, chart, {"uuid"}, UpdateMode::kAll));
    return {};
  });
}

Status DeleteChart(const Executor& database, std::string_view uuid) {
  TRY(database.Execute(fmt::format("DELETE FROM {} WHERE uuid = ?", kUserSensorChartTable), uuid));
  return {};
}

}  // namespace velmor::admin
