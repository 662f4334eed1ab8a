#include "devices/bluetooth/database.h"

#include "base/sqlite/migration.h"
#include "devices/common/store/registration_database.h"

namespace velmor::ble {
namespace {

// The first schema held devices and characteristics of an earlier design, which nothing reads.
constexpr sqlite::Migration kMigrations[] = {
    {0, R"(CREATE TABLE IF NOT EXISTS saveddevice (
             id INTEGER PRIMARY KEY, name TEXT, address INTEGER, auto_connect INTEGER,
             sensor_id TEXT);
           CREATE TABLE IF NOT EXISTS savedcharacteristic (
             id INTEGER PRIMARY KEY, uuid TEXT, device_id INTEGER))"},
    {1, R"(CREATE TABLE IF NOT EXISTS virtual_ble_devices (
             id INTEGER PRIMARY KEY NOT NULL, ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,
             kind_id TEXT NOT NULL, enabled INTEGER, area_ident TEXT, layer_ident TEXT,
             display_name TEXT, num_order INTEGER);
           CREATE TABLE IF NOT EXISTS device_informations (
             id INTEGER PRIMARY KEY NOT NULL, ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,
             model_name TEXT, display_name TEXT);
           CREATE TABLE IF NOT EXISTS device_properties (
             id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT, property_type INTEGER,
             display_type INTEGER,
             info_id INTEGER NOT NULL REFERENCES device_informations(id) ON DELETE CASCADE);
           DROP TABLE IF EXISTS savedcharacteristic;
           DROP TABLE IF EXISTS saveddevice)"},
};

}  // namespace

Result<sqlite::Database> OpenRegistrationDatabase(std::string_view path) {
  sqlite::Database database = TRY(devices::OpenRegistrationFile(path));
  TRY(sqlite::Migrate(database, kMigrations), "unable to migrate database");
  return database;
}

}  // namespace velmor::ble
