#include "devices/bluetooth/device_records.h"

#include <tuple>

#include "base/uuid.h"
#include "devices/common/store/property_store.h"

namespace velmor::ble {
namespace {

constexpr devices::PropertyTable kProperties{.name = "device_properties"};

devices::PropertyOwner OwnerOf(const DeviceBasic& record) {
  return {record.id, record.model_name, record.ident};
}

template <typename... Values>
Result<std::vector<DeviceBasic>> ReadRecords(const sqlite::Executor& executor,
                                             std::string_view condition, const Values&... values) {
  using Row = std::tuple<int64_t, std::string, std::string, std::string, std::string>;
  const std::string query = fmt::format(
      "SELECT id,ident,device_id,model_name,display_name FROM device_informations {} ORDER BY id",
      condition);
  std::vector<DeviceBasic> records;
  for (auto& [id, ident, device_id, model_name, name] : TRY(executor.All<Row>(query, values...))) {
    records.push_back({id, ident, device_id, model_name, name, {}});
  }
  return records;
}

Result<std::optional<DeviceBasic>> FindRecord(const sqlite::Executor& executor,
                                              std::string_view device_id) {
  std::vector<DeviceBasic> records =
      TRY(ReadRecords(executor, "WHERE device_id=?", std::string(device_id)));
  if (records.empty()) return std::optional<DeviceBasic>();
  DeviceBasic& record = records.front();
  record.properties = TRY(devices::LoadProperties(executor, kProperties, OwnerOf(record)));
  return std::make_optional(std::move(record));
}

Status SaveRecord(const sqlite::Connection& transaction, const std::string& device_id,
                  const RecordChange& change) {
  std::optional<DeviceBasic> stored = TRY(FindRecord(transaction, device_id));
  const bool is_new = !stored;
  DeviceBasic record = is_new
                           ? DeviceBasic{.ident = Uuid::Random().ToString(), .device_id = device_id}
                           : std::move(*stored);
  if (change.model_name) record.model_name = *change.model_name;
  if (change.name) record.name = *change.name;
  devices::MergeProperties(record.properties, change.properties);

  if (is_new) {
    const sqlite::Changes inserted = TRY(transaction.Execute(
        "INSERT INTO device_informations (ident,device_id,model_name,display_name) "
        "VALUES (?,?,?,?)",
        record.ident, record.device_id, record.model_name, record.name));
    record.id = inserted.last_row_id;
    if (record.name.empty())
      record.name = fmt::format("{}-sensor-{}", record.model_name, record.id);
  }
  TRY(transaction.Execute(
      "UPDATE device_informations SET ident=?,device_id=?,model_name=?,display_name=? WHERE id=?",
      record.ident, record.device_id, record.model_name, record.name, record.id));
  // Under the key of the record as it is now: a new model name seals them anew.
  return devices::SaveProperties(transaction, kProperties, OwnerOf(record), record.properties);
}

}  // namespace

DeviceRecords::DeviceRecords(sqlite::Database database, Publisher publish)
    : database_(std::move(database)), publish_(std::move(publish)) {}

Status DeviceRecords::Load() {
  const std::lock_guard lock(mutex_);
  return Publish();
}

Status DeviceRecords::Save(const std::string& device_id, const RecordChange& change) {
  TRY(devices::CheckDeviceName(change.name));
  const std::lock_guard lock(mutex_);
  TRY(database_.Transact(
      [&](sqlite::Connection& transaction) { return SaveRecord(transaction, device_id, change); }));
  return Publish();
}

Result<bool> DeviceRecords::IsStored(std::string_view device_id) const {
  return TRY(database_.One<int64_t>(
             "SELECT EXISTS (SELECT 1 FROM device_informations WHERE device_id=?)",
             std::string(device_id))) != 0;
}

Result<DeviceBasic> DeviceRecords::Get(std::string_view device_id) const {
  std::optional<DeviceBasic> record = TRY(FindRecord(database_, device_id));
  if (!record) return devices::kErrDeviceInfoNotFound;
  return std::move(*record);
}

Status DeviceRecords::Delete(std::string_view device_id) {
  const std::lock_guard lock(mutex_);
  const sqlite::Changes deleted = TRY(database_.Execute(
      "DELETE FROM device_informations WHERE device_id=?", std::string(device_id)));
  if (deleted.rows == 0) return devices::kErrDeviceInfoNotFound;
  return Publish();
}

Status DeviceRecords::Publish() const {
  publish_(TRY(ReadRecords(database_, "")));
  return {};
}

}  // namespace velmor::ble
