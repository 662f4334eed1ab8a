#include "devices/serial/status/status_store.h"

#include "base/time_layout.h"

namespace velmor::serial {
namespace {

constexpr std::string_view kLastSeenLayout = "2006-01-02 15:04:05.999999999-07:00";

template <typename... Values>
Result<std::vector<DeviceStatus>> ReadStatuses(const sqlite::Database& database,
                                               std::string_view condition,
                                               const Values&... values) {
  const std::string query = fmt::format(
      "SELECT device_id,model_name,display_name,online_status,last_seen FROM DeviceStatus "
      "LEFT JOIN DeviceBasics USING (device_id) {} ORDER BY DeviceStatus.id",
      condition);
  sqlite::Cursor cursor = TRY(database.Query(query, values...));

  std::vector<DeviceStatus> statuses;
  while (TRY(cursor.Next())) {
    DeviceStatus& status = statuses.emplace_back();
    std::string last_seen;
    cursor.Current().Scan(status.device_id, status.model_name, status.name, status.online,
                          last_seen);
    status.last_seen = ParseTime(kLastSeenLayout, last_seen).value_or(Time());
  }
  return statuses;
}

Status SaveColumn(const sqlite::Database& database, std::string_view device_id,
                  std::string_view column, const sqlite::Argument& value) {
  TRY(database.Execute(fmt::format("INSERT INTO DeviceStatus (device_id,{0}) VALUES (?,?) "
                                   "ON CONFLICT (device_id) DO UPDATE SET {0}=excluded.{0}",
                                   column),
                       device_id, value));
  return {};
}

}  // namespace

Result<std::vector<DeviceStatus>> StatusStore::GetAll() const {
  return ReadStatuses(database_, "");
}

Result<DeviceStatus> StatusStore::Get(std::string_view device_id) const {
  std::vector<DeviceStatus> found = TRY(ReadStatuses(database_, "WHERE device_id=?", device_id));
  if (found.empty()) return kErrDeviceStatusNotFound;
  return std::move(found.front());
}

Status StatusStore::SaveOnlineStatus(std::string_view device_id, OnlineStatus online) const {
  if (device_id.empty()) return Error("empty device Id");
  TRY(SaveColumn(database_, device_id, "online_status", online),
      "update online status operation failed");
  return {};
}

Result<bool> StatusStore::ChangeOnlineStatus(std::string_view device_id, OnlineStatus expected,
                                             OnlineStatus online) const {
  const sqlite::Changes changes =
      TRY(database_.Execute("UPDATE DeviceStatus SET online_status=? "
                            "WHERE device_id=? AND IFNULL(online_status,0)=?",
                            online, device_id, expected),
          "update online status operation failed");
  return changes.rows > 0;
}

Status StatusStore::SaveLastSeen(std::string_view device_id, const Time& last_seen) const {
  if (device_id.empty() || last_seen.IsZero()) {
    return Error("empty device Id or zero last seen value");
  }
  TRY(SaveColumn(database_, device_id, "last_seen", FormatTime(last_seen, kLastSeenLayout)),
      "update device last seen operation failed");
  return {};
}

}  // namespace velmor::serial
