// How the store's table definitions become tables on a MySQL or MariaDB server: the server's
// column types, texts shortened where a key would pass InnoDB's limit of 3,072 bytes, and the
// primary key that the rows follow. The back end of services/admin/store/mysql_database.h makes
// and widens its tables with these.

#pragma once

#include <map>
#include <string>
#include <vector>

#include "services/admin/store/database.h"

namespace velmor::admin {

// The index that the table's rows follow, or none.
const IndexDefinition* ClusteredIndex(const TableDefinition& table);

// InnoDB keeps rows in the order of the primary key: that of the table, or the clustered index's
// columns followed by the table's key, which another index then keeps unique.
std::vector<std::string> ServerPrimaryKey(const TableDefinition& table);

// The columns of an index on this server. An index of equal values keeps them in the order of
// the table's own key, as it did while that key was the primary one, whichever order the rows
// follow: reads of the newest rows go back along it.
std::vector<std::string> ServerIndexColumns(const TableDefinition& table,
                                            const IndexDefinition& index);

// The name of the unique index that keeps the table's own key when the rows follow another.
std::string UniqueKeyName(const TableDefinition& table);

// How long each varying text of the table may be, so that every key fits InnoDB's limit:
// varchar(255) holds 1,020 bytes, and four in one key are too many.
std::map<std::string, size_t> KeyLimits(const TableDefinition& table);

// The quoted columns of a key, long texts by their leading characters.
std::string KeyColumns(const TableDefinition& table, const std::vector<std::string>& names);

// A column as CREATE TABLE and ALTER TABLE declare it, `limits` from KeyLimits().
std::string ColumnClause(const TableDefinition& table, const ColumnDefinition& column,
                         const std::map<std::string, size_t>& limits);

// Whether an older table's column, whose type the server names `present` ("varchar"), is to be
// made the long text that `column` now declares: a widening that loses nothing. Columns of a key
// are left as they are, since a key holds only the start of a long text.
bool WidensToLongText(const TableDefinition& table, const ColumnDefinition& column,
                      std::string_view present);

// An index as CREATE TABLE declares it.
std::string IndexClause(const TableDefinition& table, const IndexDefinition& index);

}  // namespace velmor::admin
