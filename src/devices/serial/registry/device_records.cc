/*
 * Stores device records in SQLite and passes them on to the components. A save finds or creates
 * the row, merges the change into what is stored and writes the record with its properties, all in
 * one transaction, and then publishes that record. Loading and deleting publish the whole list
 * instead. Reports from devices arrive through OnNotify and take the same path as any other save.
 * The mutex is held from the change until the components have the result.
 */
#include "devices/serial/registry/device_records.h"

#include <tuple>
#include <utility>

#include "base/text.h"
#include "base/uuid.h"
#include "devices/common/property.h"
#include "devices/common/store/property_store.h"
#include "platform/log/log.h"

namespace velmor::serial {
namespace {

constexpr devices::PropertyTable kProperties{.name = "DeviceProperties", .has_hidden_column = true};

// Dongles pad the model names that devices report with NULs and blanks.
std::string TrimModel(std::string_view model) {
  // The length is given because a view made from "\0" alone would end at the NUL and be empty.
  constexpr std::string_view kNul("\0", 1);
  // The NULs come off first, as they may hide blanks: "th01 \0\0" becomes "th01 " and then "th01".
  return std::string(TrimSpace(Trim(model, kNul)));
}

// The table keeps no identity for a record, so all stored secrets are salted with the nil UUID.
devices::PropertyOwner OwnerOf(const DeviceBasic& record) {
  // The model name is part of what secrets are sealed with, so a record whose model changes needs
  // its secrets written again.
  return {record.id, record.model_name, Uuid().ToString()};
}

template <typename... Values>
Result<std::vector<DeviceBasic>> ReadRecords(const sqlite::Executor& executor,
                                             std::string_view condition, const Values&... values) {
  using Row = std::tuple<int64_t, std::string, std::string, std::string>;
  // `condition` becomes part of the SQL as it stands, so it must be fixed text, with its values
  // bound through placeholders.
  const std::string query = fmt::format(
      "SELECT id,device_id,model_name,display_name FROM DeviceBasics {} ORDER BY id", condition);

  std::vector<DeviceBasic> records;
  for (const auto& [id, device_id, model_name, name] : TRY(executor.All<Row>(query, values...))) {
    DeviceBasic record{id, device_id, model_name, name};
    record.properties = TRY(devices::LoadProperties(executor, kProperties, OwnerOf(record)));
    records.push_back(std::move(record));
  }
  return records;
}

// Gives the record as it is to be written.
DeviceBasic Changed(DeviceBasic record, const RecordChange& change, bool is_new) {
  const std::string old_model = record.model_name;
  if (change.model_name) record.model_name = TrimModel(*change.model_name);
  if (change.name) record.name = *change.name;
  devices::MergeProperties(record.properties, change.properties);

  // An existing record gets a new name whenever its model changes, even if the change brings a
  // name: row 1 going from "th01" to "th02" becomes "th02-sensor1". A record created from
  // properties alone has no model yet, so row 3 would be "-sensor3" until one is reported.
  if (is_new ? record.name.empty() : record.model_name != old_model) {
    record.name = fmt::format("{}-sensor{}", record.model_name, record.id);
  }
  return record;
}

Status SaveRecord(const sqlite::Connection& transaction, const std::string& device_id,
                  const RecordChange& change) {
  // Relies on device_id being UNIQUE: for a known device nothing is inserted and `rows` is 0,
  // which is how a new record is told from an old one.
  const sqlite::Changes inserted = TRY(
      transaction.Execute("INSERT OR IGNORE INTO DeviceBasics (device_id) VALUES (?)", device_id));
  // The row exists by now, so at(0) finds it. A fresh row holds NULL as model and name, which read
  // as empty strings.
  const DeviceBasic stored = TRY(ReadRecords(transaction, "WHERE device_id=?", device_id)).at(0);

  const DeviceBasic record = Changed(stored, change, /*is_new=*/inserted.rows > 0);
  TRY(transaction.Execute("UPDATE DeviceBasics SET model_name=?,display_name=? WHERE id=?",
                          record.model_name, record.name, record.id));
  // Passes the full merged list with the new model as owner, so that secrets the change did not
  // mention are sealed for that model too.
  return devices::SaveProperties(transaction, kProperties, OwnerOf(record), record.properties);
}

}  // namespace

DeviceRecords::DeviceRecords(sqlite::Database database, std::vector<Component*> components)
    : database_(std::move(database)), components_(std::move(components)) {}

Status DeviceRecords::Load() {
  const std::lock_guard lock(mutex_);
  return Publish();
}

Status DeviceRecords::Save(const std::string& device_id, const RecordChange& change) {
  // Checked before anything is written, so a name that is too long leaves no trace.
  TRY(devices::CheckDeviceName(change.name));
  const std::lock_guard lock(mutex_);
  TRY(database_.Transact(
      [&](sqlite::Connection& transaction) { return SaveRecord(transaction, device_id, change); }));
  // Only this one: a read loop stores what its devices teach, and readings wait behind it.
  return Publish(device_id);
}

Status DeviceRecords::Delete(std::string_view device_id) {
  const std::lock_guard lock(mutex_);
  const sqlite::Changes deleted =
      TRY(database_.Execute("DELETE FROM DeviceBasics WHERE device_id=?", device_id));
  if (deleted.rows == 0) return devices::kErrDeviceInfoNotFound;
  return Publish();
}

// Both forms of Publish expect the caller to hold mutex_.
Status DeviceRecords::Publish() const {
  const std::vector<DeviceBasic> records = TRY(ReadRecords(database_, ""));
  for (Component* component : components_) {
    component->SetDeviceBasics(records);
    component->ReloadInfos();
  }
  return {};
}

Status DeviceRecords::Publish(const std::string& device_id) const {
  // device_id is unique, so this runs once at most.
  for (const DeviceBasic& record : TRY(ReadRecords(database_, "WHERE device_id=?", device_id))) {
    for (Component* component : components_) component->UpdateDeviceBasic(record);
  }
  return {};
}

bool DeviceRecords::ShouldNotify(std::string_view type) const {
  return type == DeviceInfoData::kType || type == DevicePropertyData::kType;
}

void DeviceRecords::OnNotify(const Event& event) {
  RecordChange change;
  if (const auto* info = std::get_if<DeviceInfoData>(&event.payload)) {
    // A device that reports no model, or only padding, keeps the one it had, and so its name.
    if (TrimModel(info->model).empty()) return;
    change.model_name = info->model;
  } else if (const auto* data = std::get_if<DevicePropertyData>(&event.payload)) {
    change.properties = data->properties;
  }

  const std::string model = change.model_name.value_or("");
  // An observer has no caller to give the failure to, so it ends up in the log.
  if (const Status saved = Save(event.From(), change); !saved) {
    log::Error("Device info received but fail to save: {}", saved.error());
    log::Error("Device {} - {}", event.From(), model);
  }
  log::Debug("Data Processor - Info processed [{}]: {}", event.From(), model);
}

}  // namespace velmor::serial
