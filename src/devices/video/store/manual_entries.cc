#include "devices/video/store/manual_entries.h"

#include <tuple>

#include "platform/log/log.h"

namespace velmor::video {
namespace {

constexpr std::string_view kSelect =
    "SELECT id,ident,entry_type,target,device_id FROM manual_entries";

using EntryRow = std::tuple<int64_t, std::string, std::string, std::string, std::string>;

ManualEntry FromRow(EntryRow&& row) {
  auto& [id, ident, type, target, device_id] = row;
  return {id, std::move(ident), std::move(type), std::move(target), std::move(device_id)};
}

Result<std::optional<ManualEntry>> FindWhere(const sqlite::Database& database,
                                             std::string_view column, std::string_view value) {
  std::optional<EntryRow> row = TRY(database.Find<EntryRow>(
      fmt::format("{} WHERE {}=? ORDER BY id LIMIT 1", kSelect, column), value));
  if (!row) return std::optional<ManualEntry>();
  return std::make_optional(FromRow(std::move(*row)));
}

}  // namespace

Result<std::vector<ManualEntry>> ManualEntryStore::GetAll() const {
  Result<std::vector<EntryRow>> rows =
      database_.All<EntryRow>(fmt::format("{} ORDER BY id", kSelect));
  if (!rows) {
    log::Error("failed to read the manual camera entries: {}", rows.error());
    return rows.error();
  }
  std::vector<ManualEntry> entries;
  for (EntryRow& row : *rows) entries.push_back(FromRow(std::move(row)));
  return entries;
}

Result<std::optional<ManualEntry>> ManualEntryStore::Find(std::string_view ident) const {
  return FindWhere(database_, "ident", ident);
}

Result<std::optional<ManualEntry>> ManualEntryStore::FindByDeviceId(
    std::string_view device_id) const {
  return FindWhere(database_, "device_id", device_id);
}

Status ManualEntryStore::Create(ManualEntry& entry) const {
  const sqlite::Changes inserted = TRY(database_.Execute(
      "INSERT INTO manual_entries (ident,entry_type,target,device_id) VALUES (?,?,?,?)",
      entry.ident, entry.type, entry.target, entry.device_id));
  entry.id = inserted.last_row_id;
  return {};
}

Status ManualEntryStore::Delete(std::string_view ident) const {
  TRY(database_.Execute("DELETE FROM manual_entries WHERE ident=?", ident));
  return {};
}

}  // namespace velmor::video
