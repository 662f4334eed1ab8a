#include "services/admin/store/store.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/task.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::IsSupersetOf;

class StoreTest : public testing::Test {
 protected:
  Result<std::unique_ptr<Store>> Open() {
    return Store::Open(record_, {.database_folder = folder_.Path("db"), .folders = {}});
  }

  std::vector<std::string> Names(const std::string& file, std::string_view type) {
    const Database database = MUST(OpenSqliteDatabase(folder_.Path("db/" + file)));
    return MUST(database.All<std::string>(
        "SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%' ORDER BY name",
        type));
  }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  std::vector<std::string> passwords_;
  SettingsRecord record_{folder_.Path("data"), "tandemfoxdog", [this](std::string_view password) {
                           passwords_.emplace_back(password);
                           return Status();
                         }};
};

TEST_F(StoreTest, AFreshStoreHoldsEveryTableAndASecondOpeningAddsNothing) {
  {
    const std::unique_ptr<Store> store = MUST(Open());
    EXPECT_TRUE(store->Ready(false));
    EXPECT_FALSE(store->HasAdmin());  // No users' table yet.
  }
  EXPECT_THAT(
      Names(std::string(kPrimaryFile), "table"),
      IsSupersetOf({"biz_cal_models", "file_infos", "loomix_certs", "sensor_data_labels",
                    "sensor_layouts", "user_kiosk_settings", "user_sensor_charts", "vsses"}));
  EXPECT_THAT(Names(std::string(kSensorFile), "table"), IsSupersetOf({"sensor_data"}));
  EXPECT_THAT(Names(std::string(kSensorFile), "index"),
              IsSupersetOf({"idx_sensor_data_hub_row_id", "idx_sensor_data_layer_id",
                            "idx_sensor_data_timestamp"}));
  const auto tables = Names(std::string(kPrimaryFile), "table");
  const auto indexes = Names(std::string(kPrimaryFile), "index");
  ASSERT_OK(Open());
  EXPECT_EQ(Names(std::string(kPrimaryFile), "table"), tables);
  EXPECT_EQ(Names(std::string(kPrimaryFile), "index"), indexes);
  EXPECT_EQ(passwords_, std::vector<std::string>{"tandemfoxdog"});  // The record was made once.
}

TEST_F(StoreTest, ATableThatCannotBeMadeIsLeftOutAndTheOthersAreKept) {
  const TableDefinition broken{.name = "broken", .columns = {{"id", "integer"}, {"id", "integer"}}};
  const TableDefinition sound{.name = "sound", .columns = {{"id", "integer"}}};
  ASSERT_OK(Store::Open(record_, {.database_folder = folder_.Path("db"),
                                  .extensions = {{.name = "test", .tables = {broken, sound}}}}));
  const std::vector<std::string> tables = Names(std::string(kPrimaryFile), "table");
  EXPECT_THAT(tables, IsSupersetOf({"sound", "vsses"}));
  EXPECT_THAT(tables, testing::Not(testing::Contains("broken")));
}

TEST_F(StoreTest, MovesReadingsOutOfAPrimaryFileFromBeforeTheSplit) {
  ASSERT_OK(MakeFolders(folder_.Path("db")));
  {
    const Database old = MUST(OpenSqliteDatabase(folder_.Path("db/coordinator.sqlite3")));
    ASSERT_OK(old.Execute("CREATE TABLE sensor_data(hub_id text, row_id integer)"));
    ASSERT_OK(old.Execute("INSERT INTO sensor_data VALUES('h',1),('h',2)"));
    ASSERT_OK(old.Execute("CREATE TABLE vsses(id integer primary key, name text)"));
  }
  const std::unique_ptr<Store> store = MUST(Open());
  EXPECT_EQ(MUST(store->Sensor().One<int64_t>("SELECT count(*) FROM sensor_data")), 2);
  EXPECT_FALSE(MUST(HasTable(store->Primary(), "sensor_data")));
  // The table that was there gains the columns of the record.
  EXPECT_OK(store->Primary().Execute("SELECT uuid, loomix_id FROM vsses"));
}

TEST_F(StoreTest, RefusesBadSettingsOfTheDatabases) {
  const struct {
    std::string_view variable;
    std::string_view value;
    std::string_view message;
  } cases[] = {{"SQLITE3_TIMEOUT", "abc", "invalid SQLITE3_TIMEOUT, "},
               {"SQLITE3_TIMEOUT", "0", "invalid SQLITE3_TIMEOUT, "},
               {"SQLITE3_TIMEOUT", "-5", "invalid SQLITE3_TIMEOUT, "},
               {"MYSQL_HOST", "db", "env. var. MYSQL_USER is missing"}};
  for (const auto& [variable, value, message] : cases) {
    const ScopedEnvironment setting{std::string(variable), std::string(value)};
    EXPECT_THAT(ErrorText(Open()), testing::StartsWith(message)) << value;
  }
  // Nothing listens on the loopback's port 1: the server is down.
  const ScopedEnvironment host{"MYSQL_HOST", "127.0.0.1"};
  const ScopedEnvironment port{"MYSQL_PORT", "1"};
  const ScopedEnvironment user{"MYSQL_USER", "u"};
  const ScopedEnvironment password{"MYSQL_PASSWORD", "secret"};
  const ScopedEnvironment database{"MYSQL_DATABASE", "d"};
  const std::string refusal = ErrorText(Open());
  EXPECT_THAT(refusal, testing::StartsWith("fail to open mysql database, u:@tcp(127.0.0.1:1)/d?"
                                           "charset=utf8mb4&parseTime=True&loc=Local, "));
  EXPECT_EQ(refusal.find("secret"), std::string::npos);
}

TEST_F(StoreTest, ClosingWaitsForLeasesAndReadyWaitsForTheReopening) {
  const std::unique_ptr<Store> store = MUST(Open());
  std::optional<StoreGate::Lease> lease = MUST(store->Lease(Context()));
  std::atomic<bool> closed = false;
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context&) {
    MUST(store->Close());
    closed = true;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed);  // The lease holds it open.
  lease.reset();
  ASSERT_OK(tasks.Wait());
  EXPECT_FALSE(store->Ready(false));
  EXPECT_FALSE(store->Primary().One<int64_t>("SELECT 1"));

  std::atomic<bool> ready = false;
  ASSERT_OK(tasks.Spawn([&](const Context&) { ready = store->Ready(true); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ready);
  ASSERT_OK(store->Reopen());  // From another task than the one that closed it.
  ASSERT_OK(tasks.Wait());
  EXPECT_TRUE(ready);
  EXPECT_OK(store->Primary().One<int64_t>("SELECT 1"));
}

}  // namespace
}  // namespace velmor::admin
