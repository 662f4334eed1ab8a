/*
 * Loads, saves and merges the properties of one owner, sealing the values whose display type is
 * password and opening them again. A save matches the given list to the stored rows by name, then
 * updates, inserts or deletes row by row. Load and save each make one OwnerKey per call, so the
 * costly key is derived at most once, and not at all when no password is met. MergeProperties
 * works on lists in memory alone.
 */
#include "devices/common/store/property_store.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "base/crypto/cipher.h"

namespace velmor::devices {
namespace {

// Part of what fixes the key: with another number, the passwords already stored would no longer
// open.
constexpr int kKeyIterations = 4096;

// A property as the table has it: a password is sealed.
struct PropertyRow {
  int64_t id = 0;
  std::string name;
  std::string value;
  PropertyType property_type = PropertyType::kString;
  DisplayType display_type = DisplayType::kText;
  bool hidden = false;

  // Follows the order of the columns in the SELECT of ReadRows, so the two must change together.
  static constexpr std::tuple kColumns{&PropertyRow::id,           &PropertyRow::name,
                                       &PropertyRow::value,        &PropertyRow::property_type,
                                       &PropertyRow::display_type, &PropertyRow::hidden};
};

// The key of one owner's passwords, derived at its first use and kept for the load or save that
// made it: each derivation costs thousands of rounds of the hash.
class OwnerKey {
 public:
  // Keeps references, so the table and the owner must outlive the key.
  OwnerKey(const PropertyTable& table, const PropertyOwner& owner) : table_(table), owner_(owner) {}

  const std::string& Get() {
    if (key_.empty()) {
      key_ = crypto::Pbkdf2(table_.key_hash, owner_.model_name, owner_.ident, kKeyIterations,
                            crypto::kKeySize);
    }
    return key_;
  }

 private:
  const PropertyTable& table_;
  const PropertyOwner& owner_;
  std::string key_;
};

Result<std::string> StoredForm(const std::string& value, DisplayType display_type, OwnerKey& key) {
  if (display_type != DisplayType::kPassword) return value;
  return crypto::Encrypt(value, key.Get());
}

Result<std::vector<PropertyRow>> ReadRows(const sqlite::Executor& executor,
                                          const PropertyTable& table, int64_t owner_row) {
  // A table without the column yields a constant 0, so a row has six columns either way and hidden
  // reads as false. The table's name cannot be a bound argument and is quoted instead.
  return executor.All<PropertyRow>(
      fmt::format("SELECT id,name,value,property_type,display_type,{} FROM {} "
                  "WHERE info_id=? ORDER BY id",
                  table.has_hidden_column ? "hidden" : "0", sqlite::QuoteName(table.name)),
      owner_row);
}

Status Insert(const sqlite::Executor& executor, const PropertyTable& table,
              const PropertyOwner& owner, const DeviceProperty& property, OwnerKey& key) {
  const std::string value = TRY(StoredForm(property.value, property.display_type, key));
  sqlite::Arguments arguments = sqlite::MakeArguments(property.name, value, property.property_type,
                                                      property.display_type, owner.row);
  // Goes last, after the owner's row, to meet the sixth placeholder that the statement gains in
  // this case.
  if (table.has_hidden_column) arguments.emplace_back(property.hidden);

  TRY(executor.Execute(
      fmt::format("INSERT INTO {} (name,value,property_type,display_type,info_id{}) "
                  "VALUES (?,?,?,?,?{})",
                  sqlite::QuoteName(table.name), table.has_hidden_column ? ",hidden" : "",
                  table.has_hidden_column ? ",?" : ""),
      arguments));
  return {};
}

}  // namespace

Result<std::vector<DeviceProperty>> LoadProperties(const sqlite::Executor& executor,
                                                   const PropertyTable& table,
                                                   const PropertyOwner& owner) {
  std::vector<DeviceProperty> properties;
  OwnerKey key(table, owner);
  for (PropertyRow& row : TRY(ReadRows(executor, table, owner.row))) {
    if (row.display_type == DisplayType::kPassword) {
      row.value = crypto::Decrypt(row.value, key.Get()).value_or("");
    }
    properties.push_back({row.name, row.value, row.property_type, row.display_type, row.hidden});
  }
  return properties;
}

Status SaveProperties(const sqlite::Connection& transaction, const PropertyTable& table,
                      const PropertyOwner& owner, std::span<const DeviceProperty> properties) {
  const std::string name = sqlite::QuoteName(table.name);
  std::map<std::string, PropertyRow> unmatched;
  for (const PropertyRow& row : TRY(ReadRows(transaction, table, owner.row))) {
    // Rows come by rising id, so a later one replaces an earlier one of its name: of rows 3 and 8,
    // both named "host", 8 stays in the map.
    unmatched[row.name] = row;
  }

  OwnerKey key(table, owner);
  for (const DeviceProperty& property : properties) {
    // Taking the entry out leaves in the map just the names that the list lacks, whose rows are
    // deleted at the end.
    const auto stored = unmatched.extract(property.name);
    if (stored.empty()) {
      TRY(Insert(transaction, table, owner, property, key));
      continue;
    }
    // The property as given, with its types: a text that becomes a password is sealed from now on.
    const std::string value = TRY(StoredForm(property.value, property.display_type, key));
    // The hidden flag is not among the columns written, so a stored row keeps its own.
    TRY(transaction.Execute(
        fmt::format("UPDATE {} SET value=?,property_type=?,display_type=? WHERE id=?", name), value,
        property.property_type, property.display_type, stored.mapped().id));
  }

  for (const auto& [property_name, row] : unmatched) {
    TRY(transaction.Execute(fmt::format("DELETE FROM {} WHERE id=?", name), row.id));
  }
  return {};
}

void MergeProperties(std::vector<DeviceProperty>& properties,
                     std::span<const DeviceProperty> changes) {
  // A file from elsewhere may hold one name twice; the latest row is the one a save updates.
  std::set<std::string> later;
  std::vector<DeviceProperty> collapsed;
  for (auto property = properties.rbegin(); property != properties.rend(); ++property) {
    // With a=1, b=2, a=3 the walk from the end keeps a=3 and b=2, and drops a=1 because its name
    // has been seen. The name is copied into the set before the property is moved.
    if (later.insert(property->name).second) collapsed.push_back(std::move(*property));
  }
  // Collected back to front, so turned round again: the example ends as b=2, a=3.
  properties.assign(std::make_move_iterator(collapsed.rbegin()),
                    std::make_move_iterator(collapsed.rend()));

  for (const DeviceProperty& change : changes) {
    // Searches the list as it grows, so of two changes with one name the second replaces the
    // first.
    const auto found = std::ranges::find(properties, change.name, &DeviceProperty::name);
    if (found == properties.end()) {
      properties.push_back(change);
    } else {
      *found = change;
    }
  }
}

}  // namespace velmor::devices
