// Keeps a database's schema up to date. The one row of the table "schema_migrations" holds the
// last version applied and whether that migration failed ("dirty").

#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/sqlite/database.h"

namespace velmor::sqlite {

inline constexpr ErrorKind kErrDirty{"dirty database"};

struct Migration {
  int64_t version = 0;
  std::string_view sql;
};

// Applies those of `migrations`, given in rising order, that follow the recorded version, each in a
// transaction of its own. One that fails marks the database dirty, and a dirty database fails with
// kErrDirty until somebody repairs it. A recorded version that is not listed fails too.
Status Migrate(const Database& database, std::span<const Migration> migrations);

// Opens the file, making it and its folder when they are missing, and migrates it.
Result<Database> MigrateOpen(std::string_view path, std::span<const Migration> migrations,
                             Options options = {});

}  // namespace velmor::sqlite
