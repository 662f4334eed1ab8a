/*
 * Brings a schema up to date one migration at a time. Migrate loops: Pending compares the recorded
 * version with the list, and ApplyNext runs the first entry left and records it in the same
 * transaction, until nothing is left or something fails.
 */
#include "base/sqlite/migration.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"

namespace velmor::sqlite {
namespace {

constexpr std::string_view kCreateStateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version uint64,dirty bool);"
    "CREATE UNIQUE INDEX IF NOT EXISTS version_unique ON schema_migrations (version)";

struct State {
  int64_t version = 0;
  bool dirty = false;

  static constexpr std::tuple kColumns{&State::version, &State::dirty};
};

// The delete keeps the table at one row, which the unique index alone would not. Both statements
// need the caller's transaction to take effect together.
Result<Changes> Record(const Executor& executor, const State& state) {
  return executor.Execute(
      "DELETE FROM schema_migrations; INSERT INTO schema_migrations (version,dirty) VALUES (?,?)",
      state);
}

Result<std::span<const Migration>> Pending(const Executor& executor,
                                           std::span<const Migration> migrations) {
  const std::optional<State> state =
      TRY(executor.Find<State>("SELECT version,dirty FROM schema_migrations LIMIT 1"));
  // No row means that nothing has been applied, so the whole list is due.
  if (!state) return migrations;
  if (state->dirty) {
    return Errorf(kErrDirty, "Dirty database version {}. Fix and force version.", state->version);
  }

  const auto applied = std::ranges::find(migrations, state->version, &Migration::version);
  if (applied == migrations.end()) {
    return Errorf("no migration found for version {}", state->version);
  }
  // Position in the list decides, not arithmetic on versions: with 0, 1, 2 listed and 1 recorded,
  // only 2 remains.
  return std::span(applied + 1, migrations.end());
}

// The schema and its version change together, so a power cut leaves nothing to repair.
Status ApplyNext(const Database& database, std::span<const Migration> migrations) {
  Status applied;
  TRY(database.Transact([&](Connection& transaction) -> Result<Changes> {
    // Asked again under the write lock: another process may have got ahead.
    const std::span<const Migration> pending = TRY(Pending(transaction, migrations));
    if (pending.empty()) return Changes();

    // The nested transaction undoes a failed migration while the outer one lives on to commit the
    // dirty mark. Its error is kept in `applied` and returned after that commit.
    applied = transaction.Transact([&](Connection& part) -> Status {
      TRY(part.Execute(pending.front().sql));
      return {};
    });
    return Record(transaction, {.version = pending.front().version, .dirty = !applied});
  }));
  return applied;
}

}  // namespace

Status Migrate(const Database& database, std::span<const Migration> migrations) {
  TRY(database.Execute(kCreateStateTable));
  while (!TRY(Pending(database, migrations)).empty()) TRY(ApplyNext(database, migrations));
  return {};
}

Result<Database> MigrateOpen(std::string_view path, std::span<const Migration> migrations,
                             Options options) {
  TRY(MakeFolders(FolderName(path)));
  Database database = TRY(Database::Open(path, std::move(options)));
  TRY(Migrate(database, migrations));
  return database;
}

}  // namespace velmor::sqlite
