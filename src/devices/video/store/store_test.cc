#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/file.h"
#include "base/uuid.h"
#include "devices/common/property.h"
#include "devices/common/store/binding_store.h"
#include "devices/video/store/camera_database.h"
#include "devices/video/store/camera_infos.h"
#include "devices/video/store/manual_entries.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using testing::ElementsAre;
using testing::Field;

constexpr std::string_view kIdent = "5b0e9c5e-8a0c-4a4b-9a55-0c8f7e3b2a11";

// The file as the first two schemas left it, recorded at `version`.
std::string OldDatabase(const TemporaryFolder& folder, int64_t version) {
  const std::string path = folder.Path("pellory_reg.db");
  const sqlite::Database database = MUST(sqlite::Database::Open(path));
  MUST(
      database.Execute("CREATE TABLE schema_migrations (version uint64,dirty bool);"
                       "CREATE UNIQUE INDEX version_unique ON schema_migrations (version);"
                       "INSERT INTO schema_migrations VALUES (?,0)",
                       version));
  if (version == 0) {
    MUST(database.Execute(fmt::format(
        "CREATE TABLE registered_camera (id INTEGER PRIMARY KEY NOT NULL, name TEXT,"
        "  device_id TEXT, sensor_id TEXT, capture_type INTEGER, enabled INTEGER,"
        "  store_image INTEGER, interval INTEGER, draw_frame INTEGER);"
        "CREATE TABLE camera_property (id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT,"
        "  property_type INTEGER, display_type INTEGER, camera_id INTEGER);"
        "CREATE TABLE inference_property (id INTEGER PRIMARY KEY NOT NULL, name TEXT,"
        "  value TEXT, camera_id INTEGER);"
        "INSERT INTO registered_camera VALUES (7,'PictureOnvifDevice','Camera10.0.0.9','{}',"
        "  1,1,1,5,0);"
        "INSERT INTO registered_camera VALUES (8,NULL,'ImageFolderDefault',NULL,1,0,NULL,NULL,"
        "  NULL);"
        "INSERT INTO camera_property VALUES (3,'User','admin',0,0,7);"
        "INSERT INTO inference_property VALUES (1,'Model','ssd',7)",
        kIdent)));
  } else {
    MUST(database.Execute(fmt::format(
        "CREATE TABLE virtual_cameras (id INTEGER PRIMARY KEY NOT NULL,"
        "  ident TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL, name TEXT, capture_type INTEGER,"
        "  enabled INTEGER, store_image INTEGER, interval INTEGER, draw_frame INTEGER,"
        "  area_ident TEXT, layer_ident TEXT, display_name TEXT, num_order INTEGER);"
        "CREATE TABLE camera_properties (id INTEGER PRIMARY KEY NOT NULL, name TEXT, value TEXT,"
        "  property_type INTEGER, display_type INTEGER,"
        "  camera_id INTEGER NOT NULL REFERENCES virtual_cameras(id) ON DELETE CASCADE);"
        "CREATE TABLE inference_properties (id INTEGER PRIMARY KEY NOT NULL, name TEXT,"
        "  value TEXT,"
        "  camera_id INTEGER NOT NULL REFERENCES virtual_cameras(id) ON DELETE CASCADE);"
        "INSERT INTO virtual_cameras VALUES (7,'{}','Camera10.0.0.9','PictureOnvifDevice',1,1,1,"
        "  5,0,'area-1','layer-1','Gate',2);"
        "INSERT INTO virtual_cameras VALUES (8,'6c1f0d6f-9b1d-4b5c-8b66-1d9f8f4c3b22',"
        "  'ImageFolderDefault',NULL,1,0,NULL,NULL,NULL,NULL,NULL,NULL,NULL);"
        "INSERT INTO camera_properties VALUES (3,'User','admin',0,0,7);"
        "INSERT INTO inference_properties VALUES (1,'Model','ssd',7)",
        kIdent)));
  }
  return path;
}

TEST(CameraDatabaseTest, ANewFileHasTheCurrentSchemaAndNoRows) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const sqlite::Database database = MUST(OpenCameraDatabase(folder.Path("db/pellory_reg.db")));
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT version FROM schema_migrations")), 4);
  for (const char* table :
       {"virtual_cameras", "camera_informations", "camera_properties", "manual_entries"}) {
    EXPECT_EQ(MUST(database.One<int64_t>(fmt::format("SELECT count(*) FROM {}", table))), 0)
        << table;
  }
  EXPECT_THAT(OpenCameraDatabase("").error().Text(), testing::HasSubstr("DatabaseURI must be set"));
}

TEST(CameraDatabaseTest, OnlyTheServiceReadsTheFileAndItsLog) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("pellory_reg.db");
  const auto mode = [](const std::string& file) {
    return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
  };
  {
    const sqlite::Database database = MUST(OpenCameraDatabase(path));
    MUST(
        database.Execute("INSERT INTO manual_entries (ident,entry_type,target,device_id) "
                         "VALUES ('a','Folder','/in','F')"));
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
      EXPECT_EQ(mode(file),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << file;
    }
  }
  // A file that an earlier version left readable to all is made private.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const sqlite::Database database = MUST(OpenCameraDatabase(path));
  EXPECT_EQ(mode(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(CameraDatabaseTest, OlderFilesKeepTheirCamerasAsBindingsAndSettings) {
  for (const int64_t version : {0, 1}) {
    const TemporaryFolder folder = MUST(TemporaryFolder::Create());
    const sqlite::Database database = MUST(OpenCameraDatabase(OldDatabase(folder, version)));

    const devices::BindingStore bindings(database, kVirtualCameraTable);
    const std::vector<devices::Binding> all = MUST(bindings.GetAll());
    ASSERT_EQ(all.size(), 2u) << version;
    EXPECT_EQ(all[0].id, kIdent);
    EXPECT_EQ(all[0].device_id, "Camera10.0.0.9");
    EXPECT_EQ(all[0].kind_id, kCameraDataKindId);
    EXPECT_TRUE(all[0].enabled);
    EXPECT_EQ(all[0].name, "");
    EXPECT_EQ(all[1].device_id, "ImageFolderDefault");
    EXPECT_TRUE(Uuid::Parse(all[1].id).has_value()) << all[1].id;
    if (version == 1) {
      EXPECT_EQ(all[0].area_id, "area-1");
      EXPECT_EQ(all[0].num_order, 2);
    }

    const CameraInfoStore infos(database);
    const CameraInfo camera = MUST(infos.Get("Camera10.0.0.9"));
    EXPECT_EQ(camera.ident, kIdent);
    EXPECT_EQ(camera.model_name, "PictureOnvifDevice");
    EXPECT_EQ(camera.name, version == 1 ? "Gate" : "");
    EXPECT_EQ(camera.interval, 5);
    EXPECT_TRUE(camera.store_image);
    EXPECT_EQ(camera.profile_to_use, "");
    EXPECT_THAT(camera.properties, ElementsAre(Field(&CameraProperty::value, "admin")));
    // Columns that the old rows left empty read as empty.
    const CameraInfo folder_camera = MUST(infos.Get("ImageFolderDefault"));
    EXPECT_EQ(folder_camera.model_name, "");
    EXPECT_EQ(folder_camera.interval, 0);
    EXPECT_EQ(all[1].id, folder_camera.ident);

    EXPECT_FALSE(MUST(database.One<bool>(
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE name LIKE 'inference_propert%')")));
  }
}

TEST(CameraDatabaseTest, AVersionThreeFileGainsTheProfileOfEachCamera) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("pellory_reg.db");
  {
    const sqlite::Database database = MUST(OpenCameraDatabase(path));
    MUST(database.Execute(
        "ALTER TABLE camera_informations DROP COLUMN profile_selected;"
        "UPDATE schema_migrations SET version=3;"
        "INSERT INTO camera_informations (ident,device_id,model_name) VALUES (?,'Cam1','M')",
        kIdent));
  }
  const CameraInfoStore infos(MUST(OpenCameraDatabase(path)));
  EXPECT_EQ(MUST(infos.Get("Cam1")).profile_to_use, "");
}

TEST(CameraDatabaseTest, ANewerFileIsRefusedWithAWarning) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("pellory_reg.db");
  MUST(MUST(OpenCameraDatabase(path)).Execute("UPDATE schema_migrations SET version=5"));
  const log::CapturedLog log;
  const Result<sqlite::Database> opened = OpenCameraDatabase(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().Text(), testing::StartsWith("unable to up migrate database"));
  EXPECT_TRUE(log.Has("Newer database version 5 than expected 4. Downgrading"));
}

class CameraInfoStoreTest : public testing::Test {
 protected:
  std::string Stored(std::string_view name) const {
    return MUST(database_.One<std::string>("SELECT value FROM camera_properties WHERE name=?",
                                           std::string(name)));
  }

  static CameraProperty Password(std::string value) {
    return CameraProperty::Make("Password", "Password", std::move(value), PropertyType::kString,
                                DisplayType::kPassword);
  }
  static CameraProperty Text(std::string name, std::string value) {
    return CameraProperty::Make(name, name, std::move(value), PropertyType::kString,
                                DisplayType::kText);
  }

  // What a reader gets back: no display names, and the row that holds them.
  static CameraProperties AsRead(CameraProperties properties, int64_t info_id) {
    for (CameraProperty& property : properties) {
      property.display_name.clear();
      property.info_id = info_id;
    }
    return properties;
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  sqlite::Database database_ = MUST(OpenCameraDatabase(folder_.Path("pellory_reg.db")));
  CameraInfoStore infos_{database_};
};

TEST_F(CameraInfoStoreTest, PasswordsAreSealedAtRestUnderTheRecordsKey) {
  // The password holds a NUL byte, which must survive the text column.
  const std::string secret("pa\0ss", 5);
  CameraInfo info{.ident = std::string(kIdent),
                  .device_id = "Camera10.0.0.9",
                  .model_name = "PictureOnvifDevice",
                  .properties = {Text("User", "admin"), Password(secret)}};
  MUST(infos_.Create(info));
  EXPECT_EQ(Stored("User"), "admin");
  const std::string sealed = Stored("Password");
  EXPECT_EQ(sealed.size(), 12 + secret.size() + 16);
  EXPECT_EQ(MUST(infos_.Get("Camera10.0.0.9")).properties, AsRead(info.properties, info.id));

  // Each write takes a fresh nonce; another model name another key. Both open to the value.
  MUST(infos_.Update(info));
  EXPECT_NE(Stored("Password"), sealed);
  info.model_name = "Other";
  const std::string before = Stored("Password");
  MUST(infos_.Update(info));
  EXPECT_NE(Stored("Password"), before);
  EXPECT_EQ(MUST(infos_.Get("Camera10.0.0.9")).properties[1].value, secret);

  // A password that was stored in clear opens to nothing.
  MUST(database_.Execute("UPDATE camera_properties SET value='plain' WHERE name='Password'"));
  EXPECT_EQ(MUST(infos_.Get("Camera10.0.0.9")).properties[1].value, "");

  // The stored properties become those of the list.
  info.properties = {Text("User", "root"), Text("Folder", "/media")};
  MUST(infos_.Update(info));
  EXPECT_EQ(MUST(infos_.Get("Camera10.0.0.9")).properties, AsRead(info.properties, info.id));

  MUST(infos_.Delete("Camera10.0.0.9"));
  EXPECT_EQ(MUST(database_.One<int64_t>("SELECT count(*) FROM camera_properties")), 0);
  EXPECT_TRUE(infos_.Delete("Camera10.0.0.9").Is(devices::kErrDeviceInfoNotFound));
  EXPECT_TRUE(infos_.Get("Camera10.0.0.9").Is(devices::kErrDeviceInfoNotFound));
  EXPECT_TRUE(infos_.Update(info).Is(devices::kErrDeviceInfoNotFound));
}

// The key of a record is derived once for each load or save of it, not for each password.
TEST_F(CameraInfoStoreTest, ManyPasswordsOfOneRecordCostOneKeyEach) {
  CameraInfo info{.ident = std::string(kIdent), .device_id = "Cam1", .model_name = "M"};
  for (int i = 0; i < 1000; ++i) {
    CameraProperty password = Password(fmt::format("secret {}", i));
    password.name = fmt::format("Password{}", i);
    info.properties.push_back(std::move(password));
  }
  const Duration started = Clock::System().Elapsed();
  MUST(infos_.Create(info));
  MUST(infos_.Update(info));
  const CameraInfo read = MUST(infos_.Get("Cam1"));
  EXPECT_LT(Clock::System().Elapsed() - started, 1s);
  ASSERT_EQ(read.properties.size(), 1000u);
  EXPECT_EQ(read.properties[999].value, "secret 999");
}

TEST_F(CameraInfoStoreTest, SavesOfADeviceWithoutARecordMakeOneRecord) {
  const CameraInfo fresh{.ident = std::string(kIdent), .model_name = "PictureOnvifDevice"};
  std::vector<std::thread> savers;
  for (int i = 0; i < 4; ++i) {
    savers.emplace_back([&, i] {
      CameraInfo own = fresh;
      own.ident = Uuid::Random().ToString();
      MUST(infos_.Save("Cam1", own, [i](CameraInfo& info) {
        info.properties.push_back(Text(fmt::format("p{}", i), "x"));
      }));
    });
  }
  for (std::thread& saver : savers) saver.join();
  EXPECT_EQ(MUST(database_.One<int64_t>("SELECT count(*) FROM camera_informations")), 1);
  EXPECT_EQ(MUST(infos_.Get("Cam1")).properties.size(), 4u);
}

TEST_F(CameraInfoStoreTest, AFailedPropertyWriteFailsTheWholeChange) {
  CameraInfo info{.ident = std::string(kIdent),
                  .device_id = "Cam1",
                  .name = "Gate",
                  .properties = {Text("User", "admin"), Text("Folder", "/media")}};
  MUST(infos_.Create(info));
  MUST(
      database_.Execute("CREATE TRIGGER refuse_insert BEFORE INSERT ON camera_properties "
                        "BEGIN SELECT RAISE(FAIL, 'no room'); END;"
                        "CREATE TRIGGER refuse_delete BEFORE DELETE ON camera_properties "
                        "BEGIN SELECT RAISE(FAIL, 'no room'); END"));

  CameraInfo added{
      .ident = Uuid::Random().ToString(), .device_id = "Cam2", .properties = {Text("User", "x")}};
  EXPECT_FALSE(infos_.Create(added).has_value());
  EXPECT_TRUE(infos_.Get("Cam2").Is(devices::kErrDeviceInfoNotFound));

  // Neither a new property nor the loss of one is reported as done, and the record stays.
  for (const CameraProperties& properties :
       {CameraProperties{Text("User", "root"), Text("Folder", "/media"), Text("New", "1")},
        CameraProperties{Text("User", "root")}}) {
    CameraInfo changed = info;
    changed.name = "Yard";
    changed.properties = properties;
    EXPECT_FALSE(infos_.Update(changed).has_value());
    EXPECT_FALSE(infos_
                     .Save("Cam1", changed,
                           [&](CameraInfo& stored) {
                             stored.name = "Yard";
                             stored.properties = properties;
                           })
                     .has_value());
    EXPECT_EQ(MUST(infos_.Get("Cam1")).name, "Gate");
    EXPECT_EQ(MUST(infos_.Get("Cam1")).properties, AsRead(info.properties, info.id));
  }
  EXPECT_FALSE(infos_.Save("Cam3", added, [](CameraInfo&) {}).has_value());
  EXPECT_TRUE(infos_.Get("Cam3").Is(devices::kErrDeviceInfoNotFound));
}

TEST_F(CameraInfoStoreTest, AFailedReadIsAnErrorAndNotAShortList) {
  CameraInfo info{.ident = std::string(kIdent), .device_id = "Cam1"};
  MUST(infos_.Create(info));
  const ManualEntryStore entries(database_);
  MUST(database_.Execute("DROP TABLE camera_properties; DROP TABLE manual_entries"));
  const log::CapturedLog log;
  EXPECT_FALSE(infos_.GetAll().has_value());
  EXPECT_FALSE(entries.GetAll().has_value());
  EXPECT_TRUE(log.Has("failed to read the stored camera settings"));
  EXPECT_TRUE(log.Has("failed to read the manual camera entries"));
}

TEST(ManualEntryStoreTest, EntriesAreFoundByTheirCanonicalIdentOnly) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const ManualEntryStore entries(MUST(OpenCameraDatabase(folder.Path("pellory_reg.db"))));
  ManualEntry entry{.ident = std::string(kIdent),
                    .type = "Folder",
                    .target = "/media/in",
                    .device_id = "ImageFolder0A1B2C3D4E5F"};
  MUST(entries.Create(entry));
  EXPECT_GT(entry.id, 0);
  EXPECT_EQ(MUST(entries.Find(kIdent)), entry);
  EXPECT_EQ(MUST(entries.FindByDeviceId("ImageFolder0A1B2C3D4E5F")), entry);
  EXPECT_EQ(MUST(entries.Find("5B0E9C5E-8A0C-4A4B-9A55-0C8F7E3B2A11")), std::nullopt);
  EXPECT_FALSE(entries.Create(entry).has_value());  // The same ident again.
  EXPECT_THAT(MUST(entries.GetAll()), ElementsAre(entry));
  MUST(entries.Delete(kIdent));
  MUST(entries.Delete(kIdent));
  EXPECT_THAT(MUST(entries.GetAll()), testing::IsEmpty());
}

}  // namespace
}  // namespace velmor::video
