#include "services/admin/store/charts.h"

#include "base/text.h"

namespace velmor::admin {

std::vector<std::string> UserSensorChart::GetDeviceIDs() const {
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

}  // namespace velmor::admin
