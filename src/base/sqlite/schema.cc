/*
 * Creates or extends tables to match a TableDefinition. EnsureTable asks HasTable, then either
 * creates the table whole or adds the columns it lacks, and makes the indexes last, as they may
 * cover columns just added. It opens no transaction itself, so steps done before a failure stay
 * unless the caller has one open.
 */
#include "base/sqlite/schema.h"

#include <set>

#include "base/text.h"

namespace velmor::sqlite {
namespace {

std::string QuotedList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ",";
    list += QuoteName(name);
  }
  return list;
}

Status CreateTable(const Executor& database, const TableDefinition& table) {
  std::vector<std::string> parts;
  const bool single_key = table.primary_key.size() == 1;
  for (const ColumnDefinition& column : table.columns) {
    std::string part = QuoteName(column.name) + " " + column.type;
    // SQLite accepts AUTOINCREMENT only within the column's own definition, so such a key is
    // declared here and the separate PRIMARY KEY clause below is left out; a table cannot have
    // both.
    if (single_key && table.autoincrement && column.name == table.primary_key.front()) {
      part += " PRIMARY KEY AUTOINCREMENT";
    }
    parts.push_back(std::move(part));
  }
  if (!table.primary_key.empty() && !(single_key && table.autoincrement)) {
    parts.push_back(fmt::format("PRIMARY KEY ({})", QuotedList(table.primary_key)));
  }
  TRY(database.Execute(
          fmt::format("CREATE TABLE {} ({})", QuoteName(table.name), Join(parts, ","))),
      "failed to create the table {}", table.name);
  return {};
}

// Only adds: columns that are present keep their type, and those absent from the definition stay.
Status AddMissingColumns(const Executor& database, const TableDefinition& table) {
  std::set<std::string, std::less<>> present;
  Cursor cursor = TRY(database.Query(fmt::format("PRAGMA table_info({})", QuoteName(table.name))));
  while (TRY(cursor.Next())) present.insert(AsciiLower(cursor.Current().Get<std::string>(1)));
  for (const ColumnDefinition& column : table.columns) {
    // SQLite ignores ASCII case in column names, so adding "id" beside "ID" would fail as a
    // duplicate. Field 1 of table_info, read above, is the name.
    if (present.contains(AsciiLower(column.name))) continue;
    TRY(database.Execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", QuoteName(table.name),
                                     QuoteName(column.name), column.type)),
        "failed to add the column {}", column.name);
  }
  return {};
}

}  // namespace

// For example, 3 gives "?,?,?" and 0 gives an empty text.
std::string schema::Placeholders(size_t count) {
  std::string text;
  for (size_t index = 0; index < count; ++index) text += index == 0 ? "?" : ",?";
  return text;
}

Result<bool> HasTable(const Executor& database, std::string_view table) {
  return TRY(database.Find<int64_t>("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?",
                                    table))
      .has_value();
}

Status EnsureTable(const Executor& database, const TableDefinition& table) {
  if (TRY(HasTable(database, table.name))) {
    TRY(AddMissingColumns(database, table));
  } else {
    TRY(CreateTable(database, table));
  }
  for (const IndexDefinition& index : table.indexes) {
    TRY(database.Execute(fmt::format("CREATE {}INDEX IF NOT EXISTS {} ON {}({})",
                                     index.unique ? "UNIQUE " : "", QuoteName(index.name),
                                     QuoteName(table.name), QuotedList(index.columns))),
        "failed to create the index {}", index.name);
  }
  return {};
}

}  // namespace velmor::sqlite
