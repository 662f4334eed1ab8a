/*
 * Opens the registration database and brings its tables up to date through a list of numbered
 * migrations. Before they run, the version recorded in the file is compared with the last one in
 * the list, and a newer file is logged.
 */
#include "devices/serial/registry/database.h"

#include <iterator>

#include "base/sqlite/migration.h"
#include "devices/common/store/registration_database.h"
#include "platform/log/log.h"

namespace velmor::serial {
namespace {

// In rising order of version, since WarnIfNewer takes the last entry for the newest. SQLite cannot
// add a UNIQUE constraint to an existing table, so step 3 renames DeviceBasics, makes it anew and
// copies the rows. The copy keeps the ids, and fails if two rows share a device_id.
constexpr sqlite::Migration kMigrations[] = {
    {0, R"(CREATE TABLE IF NOT EXISTS VirtualZigbeeDevices (
             id INTEGER PRIMARY KEY NOT NULL, ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,
             kind_id TEXT NOT NULL, enabled INTEGER, area_ident TEXT, layer_ident TEXT,
             display_name TEXT, num_order INTEGER))"},
    {1, R"(CREATE TABLE IF NOT EXISTS DeviceBasics (
             id INTEGER PRIMARY KEY NOT NULL, device_id TEXT NOT NULL, model_name TEXT,
             display_name TEXT))"},
    {2, R"(CREATE TABLE IF NOT EXISTS VirtualSerialDevices (
             id INTEGER PRIMARY KEY NOT NULL, ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,
             kind_id TEXT NOT NULL, enabled INTEGER, area_ident TEXT, layer_ident TEXT,
             display_name TEXT, num_order INTEGER))"},
    {3, R"(ALTER TABLE DeviceBasics RENAME TO DeviceBasicsOld;
           CREATE TABLE DeviceBasics (
             id INTEGER PRIMARY KEY NOT NULL, device_id TEXT NOT NULL UNIQUE, model_name TEXT,
             display_name TEXT);
           INSERT INTO DeviceBasics (id, device_id, model_name, display_name)
             SELECT id, device_id, model_name, display_name FROM DeviceBasicsOld;
           CREATE TABLE IF NOT EXISTS DeviceProperties (
             id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT, property_type INTEGER,
             display_type INTEGER, hidden INTEGER,
             info_id INTEGER NOT NULL REFERENCES DeviceBasics(id) ON DELETE CASCADE);
           DROP TABLE IF EXISTS DeviceBasicsOld)"},
    {4, R"(CREATE TABLE IF NOT EXISTS DeviceStatus (
             id INTEGER PRIMARY KEY NOT NULL, device_id TEXT UNIQUE NOT NULL,
             online_status INTEGER DEFAULT 0, last_seen DATETIME))"},
};

void WarnIfNewer(const sqlite::Database& database) {
  constexpr int64_t kExpected = std::rbegin(kMigrations)->version;

  // A new file has no such table.
  const Result<int64_t> version = database.One<int64_t>("SELECT version FROM schema_migrations");
  // With 4 as the last version, a file at 5 is warned about and one at 4 is not. A failed read is
  // passed over.
  if (version && *version > kExpected) {
    log::Warn("Newer database version {} than expected {}. Downgrading to a lower version.",
              *version, kExpected);
  }
}

}  // namespace

Result<sqlite::Database> OpenRegistrationDatabase(std::string_view path) {
  sqlite::Database database = TRY(devices::OpenRegistrationFile(path));
  // Comes before the migration, whose failure on a newer file returns at once and would leave no
  // warning in the log.
  WarnIfNewer(database);
  TRY(sqlite::Migrate(database, kMigrations), "unable to migrate database");
  return database;
}

}  // namespace velmor::serial
