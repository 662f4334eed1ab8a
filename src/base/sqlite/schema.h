// Tables that follow the records stored in them. A table is made when it is missing; a table that
// exists gains the columns and indexes that it lacks, and nothing is ever dropped or changed, so an
// older program still reads a newer file.
//
//   struct Shelf {
//     int64_t id = 0;
//     std::string name;
//     std::optional<Time> emptied_at;
//     static constexpr std::tuple kColumns{Column("id", &Shelf::id), Column("name", &Shelf::name),
//                                          Column("emptied_at", &Shelf::emptied_at)};
//   };
//
//   TRY(EnsureTable(database, {.name = "shelves", .columns = ColumnsOf<Shelf>(),
//                              .primary_key = {"id"}, .autoincrement = true,
//                              .indexes = {{"idx_shelves_name", {"name"}}}}));
//   TRY(Insert(database, "shelves", shelf, "id"));

#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/sqlite/database.h"

namespace velmor::sqlite {

struct ColumnDefinition {
  std::string name;
  std::string type;  // As declared: "varchar(255)", "integer", "datetime".
};

struct IndexDefinition {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  // A database that keeps a table's rows in the order of its primary key keeps them in this
  // index's order instead, which the reads that follow it then find side by side; the primary key
  // stays unique. SQLite keeps it as any other index.
  bool clustered = false;
};

struct TableDefinition {
  std::string name;
  std::vector<ColumnDefinition> columns;
  std::vector<std::string> primary_key;
  // The one integer column of the primary key counts up by itself, and never reuses a number.
  bool autoincrement = false;
  std::vector<IndexDefinition> indexes;
};

// Makes the table, or adds what it lacks. Fails with the first statement that fails.
Status EnsureTable(const Executor& database, const TableDefinition& table);

// Whether the table exists.
Result<bool> HasTable(const Executor& database, std::string_view table);

namespace schema {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The declared type of a column that holds a T: texts are varying texts of 255 characters.
template <typename T>
constexpr std::string_view DeclaredType() {
  if constexpr (IsOptional<T>::value) {
    return DeclaredType<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "numeric";
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "real";
  } else if constexpr (std::is_same_v<T, Blob>) {
    return "blob";
  } else if constexpr (std::is_same_v<T, Time>) {
    return "datetime";
  } else {
    static_assert(std::is_same_v<T, std::string>, "no column type for this member");
    return "varchar(255)";
  }
}

// Whether a member holds nothing: an empty text, zero, false, the zero time, an absent optional.
template <typename T>
bool IsEmpty(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (std::is_same_v<T, Time>) {
    return value.IsZero();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, Blob>) {
    return value.bytes.empty();
  } else {
    return value == T();
  }
}

template <typename Record, typename Visit>
void ForEachColumn(const Record& record, Visit visit) {
  std::apply([&](const auto&... column) { (visit(column.name, record.*column.member), ...); },
             Record::kColumns);
}

std::string Placeholders(size_t count);

}  // namespace schema

// The columns of a record whose kColumns are named, in their order.
template <typename Record>
std::vector<ColumnDefinition> ColumnsOf() {
  std::vector<ColumnDefinition> columns;
  std::apply(
      [&](const auto&... column) {
        (columns.push_back(
             {std::string(column.name),
              std::string(
                  column.type.empty()
                      ? schema::DeclaredType<
                            std::remove_cvref_t<decltype(std::declval<Record&>().*column.member)>>()
                      : column.type)}),
         ...);
      },
      Record::kColumns);
  return columns;
}

// The quoted names of a record's columns, joined by commas, as a SELECT lists them.
template <typename Record>
std::string ColumnList() {
  std::string list;
  for (const ColumnDefinition& column : ColumnsOf<Record>()) {
    if (!list.empty()) list += ",";
    list += QuoteName(column.name);
  }
  return list;
}

// Inserts a record. The column `generated`, when it holds zero, is left to the table, as an
// autoincrement key is. `Target` is an Executor, or anything else that runs a statement with
// Execute(sql, Arguments) and quotes names as QuoteName() does.
template <typename Record, typename Target>
Result<Changes> Insert(const Target& database, std::string_view table, const Record& record,
                       std::string_view generated = {}) {
  std::string names;
  Arguments arguments;
  schema::ForEachColumn(record, [&](std::string_view name, const auto& value) {
    if (name == generated && schema::IsEmpty(value)) return;
    if (!names.empty()) names += ",";
    names += QuoteName(name);
    arguments.emplace_back(value);
  });
  return database.Execute(fmt::format("INSERT INTO {}({}) VALUES({})", QuoteName(table), names,
                                      schema::Placeholders(arguments.size())),
                          arguments);
}

enum class UpdateMode {
  kAll,       // Every column is written, as it is.
  kNonEmpty,  // Only the columns that hold something; the others keep what is stored.
};

// Writes a record over the rows whose `keys` columns equal the record's, and more conditions in
// `also` (such as "deleted_at IS NULL") if given. The key columns themselves are not written.
// `Target` is as for Insert().
template <typename Record, typename Target>
Result<Changes> Update(const Target& database, std::string_view table, const Record& record,
                       std::initializer_list<std::string_view> keys, UpdateMode mode,
                       std::string_view also = {}) {
  std::string assignments;
  std::string conditions;
  Arguments values;
  Arguments key_values;
  schema::ForEachColumn(record, [&](std::string_view name, const auto& value) {
    if (std::find(keys.begin(), keys.end(), name) != keys.end()) {
      conditions += (conditions.empty() ? "" : " AND ") + QuoteName(name) + "=?";
      key_values.emplace_back(value);
      return;
    }
    if (mode == UpdateMode::kNonEmpty && schema::IsEmpty(value)) return;
    assignments += (assignments.empty() ? "" : ",") + QuoteName(name) + "=?";
    values.emplace_back(value);
  });
  if (assignments.empty()) return Changes{};
  if (!also.empty()) conditions += fmt::format(" AND ({})", also);
  values.insert(values.end(), key_values.begin(), key_values.end());
  return database.Execute(
      fmt::format("UPDATE {} SET {} WHERE {}", QuoteName(table), assignments, conditions), values);
}

}  // namespace velmor::sqlite
