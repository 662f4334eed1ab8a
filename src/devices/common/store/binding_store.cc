/*
 * Reads and writes bindings in one SQL table whose name is given at construction. The statements
 * are assembled from the quoted table name and the shared column list, while values are bound to
 * placeholders. Reads of whole bindings go through Select(), so they share one column order and
 * one row order. Update() is the only method that opens a transaction itself.
 */
#include "devices/common/store/binding_store.h"

#include <utility>

#include "platform/log/log.h"

namespace velmor::devices {
namespace {

// In the order of Binding::kColumns.
constexpr std::string_view kColumns =
    "ident,device_id,kind_id,enabled,area_ident,layer_ident,display_name,num_order";
// One place for each of the eight names in kColumns; the two must change together.
constexpr std::string_view kPlaces = "?,?,?,?,?,?,?,?";

}  // namespace

BindingStore::BindingStore(sqlite::Database database, std::string_view table)
    : database_(std::move(database)), table_(sqlite::QuoteName(table)) {}

std::string BindingStore::Select(std::string_view condition) const {
  // The condition becomes part of the SQL as it stands, so callers pass fixed text with "?" for
  // values. Ordering by id puts the oldest match first, which FindByIds() needs.
  return fmt::format("SELECT {} FROM {} {} ORDER BY id", kColumns, table_, condition);
}

Result<std::vector<Binding>> BindingStore::GetAll() const {
  return database_.All<Binding>(Select(""));
}

Result<std::vector<BindingPlace>> BindingStore::GetPlaces() const {
  return database_.All<BindingPlace>(
      fmt::format("SELECT ident,device_id,area_ident,layer_ident FROM {} ORDER BY id", table_));
}

Result<Binding> BindingStore::Get(std::string_view id) const {
  std::optional<Binding> binding = TRY(database_.Find<Binding>(Select("WHERE ident=?"), id));
  // No row is a success for Find(), and becomes an error only here.
  if (!binding) return kErrVirtualDeviceNotFound;
  return std::move(*binding);
}

Result<std::optional<Binding>> BindingStore::FindByIds(std::string_view device_id,
                                                       std::string_view kind_id) const {
  return database_.Find<Binding>(Select("WHERE device_id=? AND kind_id=?"), device_id, kind_id);
}

Result<bool> BindingStore::IsDeviceBound(std::string_view device_id) const {
  // EXISTS yields a single row of 0 or 1, even for an empty table, so One() fits and the number is
  // compared with 0.
  return TRY(database_.One<int64_t>(
             fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE device_id=?)", table_),
             device_id)) != 0;
}

Status BindingStore::Create(const Binding& binding) const {
  TRY(database_.Execute(fmt::format("INSERT INTO {} ({}) VALUES ({})", table_, kColumns, kPlaces),
                        binding));
  return {};
}

Status BindingStore::Update(std::span<const Binding> bindings) const {
  // Nine places in all: the binding fills the first eight, in the order of kColumns, and its id
  // the one behind WHERE.
  const std::string update =
      fmt::format("UPDATE {} SET ({})=({}) WHERE ident=?", table_, kColumns, kPlaces);
  Status written = database_.Transact([&](sqlite::Connection& transaction) -> Status {
    // A failing statement leaves the lambda with its error, which rolls back the rows written
    // before it.
    for (const Binding& binding : bindings) TRY(transaction.Execute(update, binding, binding.id));
    return {};
  });
  if (!written) log::Info("DB - Update virtual devices - {} causing rollback", written.error());
  return written;
}

Status BindingStore::Delete(std::string_view id) const {
  TRY(database_.Execute(fmt::format("DELETE FROM {} WHERE ident=?", table_), id));
  return {};
}

}  // namespace velmor::devices
