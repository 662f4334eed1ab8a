/*
 * Runs the device records against a real database file in a temporary folder, reading some columns
 * with plain SQL to see what is stored rather than what Get returns. The cases follow a record
 * through naming, sealing, updates, deletion, concurrent saves and a failed save. The last one
 * opens files in an older or dirty state to check the migration.
 */
#include <gmock/gmock.h>

#include <thread>

#include "base/file.h"
#include "base/sqlite/migration.h"
#include "devices/bluetooth/database.h"
#include "devices/bluetooth/device_records.h"
#include "support/expect.h"

namespace velmor::ble {
namespace {

constexpr std::string_view kDevice = "AA:BB:CC:DD:EE:FF";

class RecordsTest : public testing::Test {
 protected:
  // Reads the column as stored, so a password comes back sealed. The query goes by property name
  // alone, which is enough while a test keeps a single device.
  std::string StoredValue(std::string_view name) const {
    return MUST(database_.One<std::string>("SELECT value FROM device_properties WHERE name=?",
                                           std::string(name)));
  }

  // The order of these members matters: the database opens inside the folder and the records use
  // the database, and destruction runs the other way round.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  sqlite::Database database_ = MUST(OpenRegistrationDatabase(folder_.Path("wembrel_reg.db")));
  std::vector<DeviceBasic> published_;
  DeviceRecords records_{
      database_, [this](std::vector<DeviceBasic> records) { published_ = std::move(records); }};
};

TEST_F(RecordsTest, ANewRecordIsNamedAndItsPasswordsSealedUnderItsOwnKey) {
  const devices::DeviceProperty pin{"pin", "1234", devices::PropertyType::kString,
                                    devices::DisplayType::kPassword};
  const devices::DeviceProperty note{"note", "hall", devices::PropertyType::kString,
                                     devices::DisplayType::kText};
  MUST(records_.Save(std::string(kDevice), {.model_name = "TandD TR71A", .properties = {pin}}));
  ASSERT_EQ(published_.size(), 1u);
  // No name was given, so one is made from the model's name and a number.
  EXPECT_EQ(published_[0].name, "TandD TR71A-sensor-1");

  const std::string sealed = StoredValue("pin");
  EXPECT_NE(sealed, "1234");
  // The 4 is the length of "1234"; sealing adds the other 28 bytes.
  EXPECT_EQ(sealed.size(), 12 + 4 + 16u);
  // Leaves out the model and the name, which an update may do; the pin is sealed again although
  // its value is the same.
  MUST(records_.Save(std::string(kDevice), {.properties = {pin, note}}));
  EXPECT_NE(StoredValue("pin"), sealed);  // A fresh nonce each time.
  EXPECT_EQ(StoredValue("note"), "hall");

  // Another model makes another key; the values stay.
  const std::string before = StoredValue("pin");
  // No properties are given, yet the stored pin must be sealed anew, or it could not be read under
  // the new model's key.
  MUST(records_.Save(std::string(kDevice), {.model_name = "TandD TR72A"}));
  EXPECT_NE(StoredValue("pin"), before);
  const DeviceBasic record = MUST(records_.Get(kDevice));
  EXPECT_EQ(record.model_name, "TandD TR72A");
  // The generated name keeps the first model, as a change of model does not rename the device.
  EXPECT_EQ(record.name, "TandD TR71A-sensor-1");
  EXPECT_EQ(record.properties, (std::vector{pin, note}));

  MUST(records_.Delete(kDevice));
  // Deleting the record takes its properties along.
  EXPECT_EQ(MUST(database_.One<int64_t>("SELECT count(*) FROM device_properties")), 0);
  EXPECT_TRUE(records_.Delete(kDevice).Is(devices::kErrDeviceInfoNotFound));
  EXPECT_TRUE(records_.Get(kDevice).Is(devices::kErrDeviceInfoNotFound));
}

TEST_F(RecordsTest, AnUpdateByNameTakesTheGivenTypesAndSealsAPassword) {
  // Both types are left at their defaults, so that the next save has to change them along with the
  // value.
  MUST(records_.Save(std::string(kDevice),
                     {.model_name = "X", .properties = {{"pin", "1111", {}, {}}}}));
  const devices::DeviceProperty pin{"pin", "2222", devices::PropertyType::kInt,
                                    devices::DisplayType::kPassword};
  MUST(records_.Save(std::string(kDevice), {.properties = {pin}}));

  EXPECT_NE(StoredValue("pin"), "2222");
  // The query has no condition, so it relies on the update having reused the one row for "pin".
  // The 1 is the stored form of kPassword.
  EXPECT_EQ(MUST(database_.One<int>("SELECT display_type FROM device_properties")), 1);
  EXPECT_THAT(MUST(records_.Get(kDevice)).properties, testing::ElementsAre(pin));
}

// Each thread may find no record yet, so a lookup and an insert that were not guarded together
// could add the device twice. All eight saves must also succeed.
TEST_F(RecordsTest, SavesOfOneNewDeviceAtOnceMakeOneRecord) {
  std::vector<std::thread> savers;
  for (int index = 0; index < 8; ++index) {
    savers.emplace_back([this] { MUST(records_.Save(std::string(kDevice), {.model_name = "X"})); });
  }
  for (std::thread& saver : savers) saver.join();
  EXPECT_EQ(MUST(database_.One<int64_t>("SELECT count(*) FROM device_informations")), 1);
}

TEST_F(RecordsTest, AFailedPropertyFailsTheSaveAndKeepsTheRecordAsItWas) {
  MUST(records_.Save(std::string(kDevice), {.model_name = "X", .name = "kept"}));
  // Makes each later insert of a property fail. RAISE(FAIL) does not roll back the transaction, so
  // a new name already written would stay unless Save itself undid it.
  MUST(database_.Execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON device_properties BEGIN SELECT RAISE(FAIL, 'full'); "
      "END"));
  const Status saved =
      records_.Save(std::string(kDevice), {.name = "lost", .properties = {{"pin", "1", {}, {}}}});
  EXPECT_FALSE(saved);
  EXPECT_EQ(MUST(records_.Get(kDevice)).name, "kept");
}

TEST(RegistrationDatabaseTest, TheLegacyTablesGoAndADirtyFileIsRefused) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("wembrel_reg.db");
  {
    // The inner scope closes this connection before the same file is opened again below.
    const sqlite::Database old = MUST(sqlite::Database::Open(path));
    MUST(
        old.Execute("CREATE TABLE saveddevice (id INTEGER PRIMARY KEY, name TEXT, address "
                    "INTEGER, auto_connect INTEGER, sensor_id TEXT); "
                    "CREATE TABLE savedcharacteristic (id INTEGER PRIMARY KEY, uuid TEXT, "
                    "device_id INTEGER); INSERT INTO saveddevice (name) VALUES ('old'); "
                    "CREATE TABLE schema_migrations (version uint64, dirty bool); "
                    "CREATE UNIQUE INDEX version_unique ON schema_migrations (version); "
                    "INSERT INTO schema_migrations VALUES (0, 0)"));
  }
  {
    // The file is marked as version 0 and clean, so opening it runs the migration to version 1,
    // which drops both old tables with their rows.
    const sqlite::Database database = MUST(OpenRegistrationDatabase(path));
    const auto tables = MUST(database.All<std::string>(
        "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
    EXPECT_EQ(tables, (std::vector<std::string>{"device_informations", "device_properties",
                                                "schema_migrations", "virtual_ble_devices"}));
    EXPECT_EQ(MUST(database.One<int64_t>("SELECT version FROM schema_migrations")), 1);
    // Imitates a migration that broke off halfway; the version stays 1, which is the number that
    // the error must name.
    MUST(database.Execute("UPDATE schema_migrations SET dirty=1"));
  }
  const Result<sqlite::Database> dirty = OpenRegistrationDatabase(path);
  ASSERT_FALSE(dirty);
  EXPECT_THAT(dirty.error().Text(), testing::HasSubstr("Dirty database version 1."));
}

}  // namespace
}  // namespace velmor::ble
