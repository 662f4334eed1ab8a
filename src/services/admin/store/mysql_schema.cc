/*
 * Works out how a table definition is spelled for the server, without talking to it. KeyLimits
 * looks at all keys of a table first, and ColumnClause then needs its result to declare each
 * column short enough. Every function takes its keys from ServerPrimaryKey and ServerIndexColumns,
 * so lengths, NOT NULL and index clauses agree on which columns a key holds.
 */
#include "services/admin/store/mysql_schema.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "value/value.h"

namespace velmor::admin {
namespace {

// InnoDB's limit on the key of one index, in bytes, and the most bytes of a character.
constexpr size_t kKeyBytes = 3072;
constexpr size_t kCharacterBytes = 4;
// The leading characters of a long text that an index holds.
constexpr size_t kTextPrefix = 191;
// Longer varying texts are kept as texts of their own, off the row.
constexpr size_t kMostVaryingCharacters = 255;

// The declared type of a column on this server; `longest` is how long its text may be where an
// index limits it, or 0.
std::string ServerType(const ColumnDefinition& column, size_t longest) {
  const std::string declared = AsciiLower(TrimSpace(column.type));
  // "varchar(64)" splits into "varchar" and 64; a type without a readable size gets 0.
  const Halves sized = Cut(declared, "(");
  const std::string_view base = TrimSpace(sized.before);
  const size_t size = ParseInt<size_t>(TrimSuffix(sized.after, ")")).value_or(0);
  if (base == "varchar" || base == "character varying" || base == "char") {
    if (size > kMostVaryingCharacters) return "longtext";
    const size_t length = size == 0 ? kMostVaryingCharacters : size;
    // With a limit of 192, a plain "varchar" becomes varchar(192), while "varchar(64)" stays as it
    // is.
    return fmt::format("varchar({})", longest > 0 ? std::min(length, longest) : length);
  }
  if (base == "varbinary" || base == "binary") {
    return size > kMostVaryingCharacters ? "longblob" : fmt::format("varbinary({})", size);
  }
  if (base == "text" || base == "clob") return "longtext";
  if (base == "blob") return "longblob";
  if (base == "integer" || base == "int" || base == "bigint") return "bigint";
  if (base == "numeric" || base == "boolean" || base == "bool") return "boolean";
  if (base == "real" || base == "double" || base == "float") return "double";
  if (base == "datetime" || base == "timestamp") return "datetime(6)";
  return declared;
}

bool IsVarying(const std::string& type) { return type.starts_with("varchar"); }
bool IsLongText(const std::string& type) { return type == "longtext" || type == "longblob"; }

}  // namespace

// The first index marked as clustered, or null. A table without a primary key has none, as nothing
// would tell apart rows with equal clustered columns. The pointer leads into `table` and lasts no
// longer than it.
const IndexDefinition* ClusteredIndex(const TableDefinition& table) {
  if (table.primary_key.empty()) return nullptr;
  const auto found = std::ranges::find_if(table.indexes, &IndexDefinition::clustered);
  return found == table.indexes.end() ? nullptr : &*found;
}

std::vector<std::string> ServerPrimaryKey(const TableDefinition& table) {
  const IndexDefinition* clustered = ClusteredIndex(table);
  if (clustered == nullptr) return table.primary_key;
  std::vector<std::string> key = clustered->columns;
  for (const std::string& column : table.primary_key) {
    // A column already in the clustered index is not repeated, as a key may name it only once.
    if (std::ranges::find(key, column) == key.end()) key.push_back(column);
  }
  return key;
}

std::vector<std::string> ServerIndexColumns(const TableDefinition& table,
                                            const IndexDefinition& index) {
  std::vector<std::string> columns = index.columns;
  // Adding the primary key to a unique index would let duplicates in, as the added number always
  // differs. Without a clustered index InnoDB already orders equal values by the primary key.
  if (index.unique || ClusteredIndex(table) == nullptr) return columns;
  for (const std::string& column : table.primary_key) {
    if (std::ranges::find(columns, column) == columns.end()) columns.push_back(column);
  }
  return columns;
}

std::string UniqueKeyName(const TableDefinition& table) {
  return fmt::format("{}_{}", table.name, Join(table.primary_key, "_"));
}

// Finds how many characters the columns of too long keys may have; columns of keys that fit are
// absent from the result.
std::map<std::string, size_t> KeyLimits(const TableDefinition& table) {
  std::vector<std::vector<std::string>> keys;
  if (!table.primary_key.empty()) keys.push_back(ServerPrimaryKey(table));
  for (const IndexDefinition& index : table.indexes) {
    keys.push_back(ServerIndexColumns(table, index));
  }

  std::map<std::string, size_t> limits;
  for (const std::vector<std::string>& key : keys) {
    size_t bytes = 0;
    size_t texts = 0;
    for (const std::string& name : key) {
      const auto column = std::ranges::find(table.columns, name, &ColumnDefinition::name);
      if (column == table.columns.end()) continue;
      // Measured with no limit, as the limits are what is being worked out.
      const std::string type = ServerType(*column, 0);
      if (IsVarying(type)) {
        bytes +=
            ParseInt<size_t>(Cut(Cut(type, "(").after, ")").before).value_or(0) * kCharacterBytes;
        ++texts;
      } else if (IsLongText(type)) {
        bytes += kTextPrefix * kCharacterBytes;
      } else {
        bytes += 8;
      }
    }
    if (bytes <= kKeyBytes || texts == 0) continue;
    // Four varchar(255) take 4080 bytes, so each gets 3072 / 4 / 4 = 192 characters, which fill
    // the 3072 exactly.
    const size_t longest = kKeyBytes / kCharacterBytes / texts;
    for (const std::string& name : key) {
      const auto [place, fresh] = limits.emplace(name, longest);
      // A column in several long keys has to fit the tightest of them.
      if (!fresh) place->second = std::min(place->second, longest);
    }
  }
  return limits;
}

std::string KeyColumns(const TableDefinition& table, const std::vector<std::string>& names) {
  TextList parts;
  for (const std::string& name : names) {
    const auto column = std::ranges::find(table.columns, name, &ColumnDefinition::name);
    // MySQL indexes a longtext or longblob only by a stated prefix, so "note" becomes note(191),
    // with its name quoted.
    const bool long_text = column != table.columns.end() && IsLongText(ServerType(*column, 0));
    parts.push_back(long_text ? fmt::format("{}({})", QuoteName(name), kTextPrefix)
                              : QuoteName(name));
  }
  return Join(parts, ",");
}

// Tells whether an existing column, whose type on the server is `present`, should become a
// longtext. Columns in any key stay as they are, since their index would then need a prefix.
bool WidensToLongText(const TableDefinition& table, const ColumnDefinition& column,
                      std::string_view present) {
  if (ServerType(column, 0) != "longtext") return false;
  const std::string type = AsciiLower(present);
  if (type != "varchar" && type != "char") return false;
  const auto in_key = [&column](const std::vector<std::string>& key) {
    return std::ranges::find(key, column.name) != key.end();
  };
  return !in_key(ServerPrimaryKey(table)) &&
         std::ranges::none_of(table.indexes, [&](const IndexDefinition& index) {
           return in_key(ServerIndexColumns(table, index));
         });
}

std::string ColumnClause(const TableDefinition& table, const ColumnDefinition& column,
                         const std::map<std::string, size_t>& limits) {
  const auto limit = limits.find(column.name);
  std::string clause = fmt::format("{} {}", QuoteName(column.name),
                                   ServerType(column, limit == limits.end() ? 0 : limit->second));
  // Only a primary key of one column can be numbered by the server. This looks at the table's own
  // key, so the column still counts when a clustered index leads the server's key.
  const bool generated = table.autoincrement && table.primary_key.size() == 1 &&
                         table.primary_key.front() == column.name;
  const std::vector<std::string> key = ServerPrimaryKey(table);
  if (generated) {
    clause += " NOT NULL AUTO_INCREMENT";
  } else if (ClusteredIndex(table) != nullptr && std::ranges::find(key, column.name) != key.end()) {
    // Said here, as the server would make it so.
    clause += " NOT NULL";
  }
  return clause;
}

std::string IndexClause(const TableDefinition& table, const IndexDefinition& index) {
  // For a clustered table, an index on "note" gives INDEX idx_shelves_note (note(191),id), with
  // the names quoted.
  return fmt::format("{}INDEX {} ({})", index.unique ? "UNIQUE " : "", QuoteName(index.name),
                     KeyColumns(table, ServerIndexColumns(table, index)));
}

}  // namespace velmor::admin
