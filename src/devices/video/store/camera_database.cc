#include "devices/video/store/camera_database.h"

#include <optional>

#include "base/file.h"
#include "base/path.h"
#include "base/sqlite/migration.h"
#include "devices/common/store/registration_database.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

// Each step copies the rows of the tables it replaces before it drops them. Foreign keys are
// enforced while it runs, so the tables that refer to another go first: dropping a parent deletes
// its children's rows through the cascade.
constexpr sqlite::Migration kMigrations[] = {
    {0, R"(CREATE TABLE IF NOT EXISTS registered_camera (
             id INTEGER PRIMARY KEY NOT NULL, name TEXT, device_id TEXT, sensor_id TEXT,
             capture_type INTEGER, enabled INTEGER, store_image INTEGER, interval INTEGER,
             draw_frame INTEGER);
           CREATE TABLE IF NOT EXISTS camera_property (
             id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT, property_type INTEGER,
             display_type INTEGER,
             camera_id INTEGER REFERENCES registered_camera(id) ON DELETE CASCADE);
           CREATE TABLE IF NOT EXISTS inference_property (
             id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT,
             camera_id INTEGER REFERENCES registered_camera(id) ON DELETE CASCADE))"},
    {1,
     "CREATE TABLE virtual_cameras ("
     "  id INTEGER PRIMARY KEY NOT NULL, ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,"
     "  name TEXT, capture_type INTEGER, enabled INTEGER, store_image INTEGER,"
     "  interval INTEGER, draw_frame INTEGER, area_ident TEXT, layer_ident TEXT,"
     "  display_name TEXT, num_order INTEGER);"
     "CREATE TABLE camera_properties ("
     "  id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT, property_type INTEGER,"
     "  display_type INTEGER,"
     "  camera_id INTEGER NOT NULL REFERENCES virtual_cameras(id) ON DELETE CASCADE);"
     "CREATE TABLE inference_properties ("
     "  id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT,"
     "  camera_id INTEGER NOT NULL REFERENCES virtual_cameras(id) ON DELETE CASCADE);"
     "INSERT INTO virtual_cameras (id,ident,device_id,name,capture_type,enabled,store_image,"
     "  interval,draw_frame)"
     // A row without its sensor id is given a random UUID.
     "  SELECT id,COALESCE(NULLIF(sensor_id,''),lower(hex(randomblob(4)))||'-'||"
     "    lower(hex(randomblob(2)))||'-4'||substr(lower(hex(randomblob(2))),2)||'-'||"
     "    substr('89ab',1+abs(random()%4),1)||substr(lower(hex(randomblob(2))),2)||'-'||"
     "    lower(hex(randomblob(6)))),"
     "    COALESCE(device_id,''),name,capture_type,enabled,store_image,interval,draw_frame"
     "  FROM registered_camera ORDER BY id;"
     "INSERT INTO camera_properties (id,name,value,property_type,display_type,camera_id)"
     "  SELECT id,name,value,property_type,display_type,camera_id FROM camera_property"
     "  WHERE camera_id IN (SELECT id FROM virtual_cameras) ORDER BY id;"
     "INSERT INTO inference_properties (id,name,value,camera_id)"
     "  SELECT id,name,value,camera_id FROM inference_property"
     "  WHERE camera_id IN (SELECT id FROM virtual_cameras) ORDER BY id;"
     "DROP TABLE inference_property;"
     "DROP TABLE camera_property;"
     "DROP TABLE registered_camera"},
    {2, R"(CREATE TABLE camera_informations (
             id INTEGER PRIMARY KEY NOT NULL, ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,
             model_name TEXT, name TEXT, capture_type INTEGER, store_image INTEGER,
             interval INTEGER, draw_frame INTEGER);
           INSERT INTO camera_informations (id,ident,device_id,model_name,name,capture_type,
                                            store_image,interval,draw_frame)
             SELECT id,ident,device_id,name,display_name,capture_type,store_image,interval,
                    draw_frame
             FROM virtual_cameras ORDER BY id;
           CREATE TABLE camera_properties_next (
             id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT, property_type INTEGER,
             display_type INTEGER,
             info_id INTEGER NOT NULL REFERENCES camera_informations(id) ON DELETE CASCADE);
           INSERT INTO camera_properties_next (id,name,value,property_type,display_type,info_id)
             SELECT id,name,value,property_type,display_type,camera_id FROM camera_properties
             ORDER BY id;
           CREATE TABLE virtual_cameras_next (
             id INTEGER PRIMARY KEY NOT NULL, ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,
             kind_id TEXT NOT NULL, enabled INTEGER, area_ident TEXT, layer_ident TEXT,
             display_name TEXT, num_order INTEGER);
           INSERT INTO virtual_cameras_next (ident,device_id,kind_id,enabled,area_ident,
                                             layer_ident,display_name,num_order)
             -- The camera data kind.
             SELECT ident,device_id,'0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3',enabled,area_ident,
                    layer_ident,'',num_order
             FROM virtual_cameras ORDER BY id;
           DROP TABLE inference_properties;
           DROP TABLE camera_properties;
           DROP TABLE virtual_cameras;
           ALTER TABLE camera_properties_next RENAME TO camera_properties;
           ALTER TABLE virtual_cameras_next RENAME TO virtual_cameras)"},
    {3, R"(CREATE TABLE manual_entries (
             id INTEGER PRIMARY KEY NOT NULL, ident TEXT NOT NULL UNIQUE,
             entry_type TEXT NOT NULL, target TEXT, device_id TEXT NOT NULL))"},
    {4, "ALTER TABLE camera_informations ADD COLUMN profile_selected TEXT NOT NULL DEFAULT ''"},
};

// The version that the file records, if it records one.
Result<std::optional<int64_t>> RecordedVersion(const sqlite::Database& database) {
  const bool has_table =
      TRY(database.One<bool>("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type='table' AND "
                             "name='schema_migrations')"));
  if (!has_table) return std::optional<int64_t>();
  return database.Find<int64_t>("SELECT version FROM schema_migrations LIMIT 1");
}

}  // namespace

Result<sqlite::Database> OpenCameraDatabase(std::string_view path) {
  if (!path.empty()) TRY(MakeFolders(FolderName(path)), "unable to connect to database");
  sqlite::Database database = TRY(devices::OpenRegistrationFile(path));
  const std::optional<int64_t> version =
      TRY(RecordedVersion(database), "unable to connect to database");
  if (version && *version > kCameraSchemaVersion) {
    log::Warn("Newer database version {} than expected {}. Downgrading to a lower version.",
              *version, kCameraSchemaVersion);
  }
  TRY(sqlite::Migrate(database, kMigrations), "unable to up migrate database");
  return database;
}

}  // namespace velmor::video
