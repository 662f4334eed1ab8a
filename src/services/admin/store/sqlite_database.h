// The store's databases in SQLite files, behind the interface of services/admin/store/database.h.

#pragma once

#include <string_view>

#include "base/sqlite/database.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

// The file's database, which it makes when it is missing.
Result<Database> OpenSqliteDatabase(std::string_view path, sqlite::Options options = {});

// A database that is open already, such as one that a test has set up.
Database WrapSqliteDatabase(sqlite::Database database);

}  // namespace velmor::admin
