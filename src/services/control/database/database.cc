#include "services/control/database/database.h"

#include <vector>

#include "base/embedded.h"
#include "base/numbers.h"
#include "base/sqlite/migration.h"
#include "base/text.h"
#include "platform/log/log.h"

namespace velmor {
EmbeddedFiles ControlMigrationFiles();
}  // namespace velmor

namespace velmor::control {
namespace {

Result<std::vector<sqlite::Migration>> MigrationsIn(std::string_view folder) {
  std::vector<sqlite::Migration> migrations;
  for (const auto& [path, content] : ControlMigrationFiles()) {
    std::string_view name = path;
    if (!ConsumePrefix(name, folder)) continue;
    const int64_t version = TRY(ParseInt(Cut(name, "_").before));
    migrations.push_back({version, content});
  }
  return migrations;
}

// Tells whoever has gone back to an older program why the start is about to fail.
void WarnOfNewerSchema(const sqlite::Database& database, int64_t expected) {
  const Result<int64_t> recorded = database.One<int64_t>("SELECT version FROM schema_migrations");
  if (recorded && *recorded > expected) {
    fmt::print("Newer database version {} than expected {}. Downgrading to a lower version.\n",
               *recorded, expected);
  }
}

Result<sqlite::Database> Open(std::string_view path, std::string_view migration_folder) {
  if (path.empty()) return Error("empty uri");
  const std::vector<sqlite::Migration> migrations = TRY(MigrationsIn(migration_folder));

  sqlite::Database database = TRY(sqlite::Database::Open(path, {.setup = "PRAGMA foreign_keys=ON"}),
                                  "unable to connect to database");
  WarnOfNewerSchema(database, migrations.back().version);
  TRY(sqlite::Migrate(database, migrations), "unable to up migrate database");
  return database;
}

}  // namespace

Result<sqlite::Database> OpenLayoutDatabase(std::string_view path) {
  sqlite::Database database = TRY(Open(path, "migrations/layout/"));
  // Every listing of the areas reads the layers of each one; without this index, each such read
  // searches all layers. It stands beside the versioned schema, so that an older program still
  // opens the file, and a file made before it gains it here. It only makes reads faster: a file
  // whose layers cannot be indexed still serves what it can.
  if (const Result<sqlite::Changes> indexed =
          database.Execute("CREATE INDEX IF NOT EXISTS LayersOfArea ON Layers (area_id)");
      !indexed) {
    log::Warn("unable to index the layers of the layout database: {}", indexed.error());
  }
  return database;
}

Result<sqlite::Database> OpenAssetsDatabase(std::string_view path) {
  return Open(path, "migrations/assets/");
}

}  // namespace velmor::control
