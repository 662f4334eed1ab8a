/*
 * Tests the device records and the migration of an old file against real databases in temporary
 * folders. Changes go in through Save or OnNotify, and the outcome is read at two ends: what a
 * component was given, and what the tables hold. Some tests write to the tables directly, to set
 * up states that DeviceRecords itself would not produce.
 */
#include <gmock/gmock.h>

#include "base/crypto/cipher.h"
#include "base/crypto/digest.h"
#include "base/file.h"
#include "devices/serial/registry/database.h"
#include "devices/serial/registry/device_records.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::serial {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

// Shows the records that it was given.
class RecordHolder : public Component {
 public:
  using Component::GetDeviceBasics;

  // Just the copies of the records matter here, so everything about devices does nothing.
  Status Add(const Context& /*context*/, const DeviceEntry& /*entry*/) override { return {}; }
  void Remove(std::string_view /*port_id*/) override {}
  void Clear() override {}
  bool HasHungUp(std::string_view /*port_id*/) const override { return false; }
  std::vector<std::shared_ptr<Device>> ListDevices() const override { return {}; }
};

class DeviceRecordsTest : public testing::Test {
 protected:
  // Throws when no record has been published, which fails the test.
  DeviceBasic Published() const { return component_.GetDeviceBasics().at(0); }
  std::string Stored(std::string_view property) const {
    return MUST(
        database_.One<std::string>("SELECT value FROM DeviceProperties WHERE name=?", property));
  }

  log::CapturedLog log_;
  // The order of these members matters: the database needs the folder, and `records_` needs the
  // database and the component. Destruction runs the other way, so the folder goes after the
  // database.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  sqlite::Database database_ = MUST(OpenRegistrationDatabase(folder_.Path("registration.db")));
  RecordHolder component_;
  DeviceRecords records_{database_, {&component_}};
};

TEST_F(DeviceRecordsTest, OnlyANewModelTakesTheUsersNameAway) {
  const auto report = [this](std::string model) {
    records_.OnNotify({"dongle", "node", DeviceInfoData{std::move(model)}});
    return Published();
  };

  // The s suffix keeps the NULs in the string; without it the model would end at the first one.
  // The 1 in the name is the row's id.
  EXPECT_EQ(report("th01 \0\0"s), (DeviceBasic{1, "node", "th01", "th01-sensor1"}));
  ASSERT_OK(records_.Save("node", {.name = "Hall"}));
  // The model is unchanged, so the user's name stays.
  EXPECT_EQ(report("th01").name, "Hall");
  // What is left of a model once its padding is trimmed is no model either.
  for (const std::string& blank : {""s, "\0\0"s, "   "s, "  \0"s}) {
    EXPECT_EQ(report(blank), (DeviceBasic{1, "node", "th01", "Hall"})) << blank.size();
  }
  // A different model does replace "Hall".
  EXPECT_EQ(report("th02").name, "th02-sensor1");
}

TEST_F(DeviceRecordsTest, ASaveHandsOnItsOwnRecordAlone) {
  ASSERT_OK(records_.Save("first", {.model_name = "th01"}));
  // Such as the component has, and the store no longer.
  component_.SetDeviceBasics({{7, "gone", "th01", "Gone"}, Published()});

  // "gone" outlives this save because only the record of "second" is handed on; publishing the
  // whole list would have dropped it.
  ASSERT_OK(records_.Save("second", {.model_name = "th02"}));
  EXPECT_THAT(component_.GetDeviceBasics(),
              ElementsAre(DeviceBasic{1, "first", "th01", "th01-sensor1"},
                          DeviceBasic{7, "gone", "th01", "Gone"},
                          DeviceBasic{2, "second", "th02", "th02-sensor2"}));
}

TEST_F(DeviceRecordsTest, SecretsAreSealedAndFollowTheModel) {
  // The NUL inside the value shows that a secret keeps all its bytes through sealing and loading.
  const DeviceProperty secret{"key", "se\0cret"s, PropertyType::kString, DisplayType::kPassword};
  const DeviceProperty mode{.name = "mode", .value = "fast", .hidden = true};
  ASSERT_OK(records_.Save("node", {.properties = {secret, {"mode", "slow", {}, {}, true}}}));
  // The reported "fast" replaces the "slow" saved just before, as both are named "mode".
  records_.OnNotify({"node", "", DevicePropertyData{{mode}}});
  // The secret was sealed while the model was empty. This save does not mention it, yet must seal
  // it again for "th01".
  ASSERT_OK(records_.Save("node", {.model_name = "th01"}));

  EXPECT_THAT(Published().properties, ElementsAre(secret, mode));
  EXPECT_EQ(Stored("mode"), "fast");
  const std::string key = crypto::Pbkdf2(crypto::Hash::kSha256, "th01",
                                         "00000000-0000-0000-0000-000000000000", 4096, 32);
  // Succeeds only if the stored value was sealed with the key of the new model.
  EXPECT_EQ(MUST(crypto::Decrypt(Stored("key"), key)), secret.value);

  ASSERT_OK(database_.Execute("UPDATE DeviceProperties SET value='not sealed'"));
  ASSERT_OK(records_.Load());
  // A secret that cannot be unsealed loads as an empty value, and does not make Load fail.
  EXPECT_EQ(Published().properties[0].value, "");

  ASSERT_OK(records_.Delete("node"));
  // Counts the rows left, to show that the properties were deleted along with their record.
  EXPECT_EQ(MUST(database_.One<int>("SELECT count(*) FROM DeviceProperties")), 0);
}

TEST_F(DeviceRecordsTest, TwoStoredPropertiesOfOneNameStayTwoAndTheLatestCounts) {
  ASSERT_OK(records_.Save("node", {.model_name = "th01", .properties = {{"p", "one"}}}));
  // As a file restored from elsewhere may hold them.
  ASSERT_OK(database_.Execute(
      "INSERT INTO DeviceProperties (name,value,property_type,display_type,info_id,hidden) "
      "SELECT name,'two',property_type,display_type,info_id,hidden FROM DeviceProperties"));

  // Each save writes the properties back although only the name changes, so repeated saves would
  // show whether the two rows multiply or merge.
  for (const std::string name : {"a", "b", "c", "d"})
    ASSERT_OK(records_.Save("node", {.name = name}));
  EXPECT_EQ(MUST(database_.One<int>("SELECT count(*) FROM DeviceProperties")), 2);
  EXPECT_EQ(MUST(database_.One<std::string>(
                "SELECT value FROM DeviceProperties ORDER BY id DESC LIMIT 1")),
            "two");

  // The change reaches the later row alone: "one,two" becomes "one,three".
  ASSERT_OK(records_.Save("node", {.properties = {{"p", "three"}}}));
  EXPECT_EQ(MUST(database_.One<int>("SELECT count(*) FROM DeviceProperties")), 2);
  EXPECT_EQ(
      MUST(database_.One<std::string>(
          "SELECT group_concat(value) FROM (SELECT value FROM DeviceProperties ORDER BY id)")),
      "one,three");
}

TEST_F(DeviceRecordsTest, APropertyThatCannotBeWrittenUndoesTheSave) {
  // Makes every insert of a property fail. In SQLite, RAISE(FAIL) keeps the changes made before
  // it, so the new record vanishes only if the transaction is rolled back.
  ASSERT_OK(
      database_.Execute("CREATE TRIGGER refuse BEFORE INSERT ON DeviceProperties BEGIN SELECT "
                        "RAISE(FAIL,'no'); END"));

  EXPECT_FALSE(records_.Save("node", {.name = "Hall", .properties = {{"mode", "fast"}}}));
  // Finding nothing to delete proves that the record's row was undone as well.
  EXPECT_TRUE(records_.Delete("node").Is(devices::kErrDeviceInfoNotFound));
}

TEST(RegistrationDatabaseTest, AnOldFileKeepsItsRecords) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // A file at version 2, whose DeviceBasics has no UNIQUE constraint and which has no
  // DeviceProperties, so that steps 3 and 4 still have to run.
  ASSERT_OK(MUST(sqlite::Database::Open(folder.Path("old.db"))).Execute(R"(
      CREATE TABLE schema_migrations (version uint64, dirty bool);
      INSERT INTO schema_migrations VALUES (2, 0);
      CREATE TABLE DeviceBasics (id INTEGER PRIMARY KEY, device_id, model_name, display_name);
      INSERT INTO DeviceBasics VALUES (7, 'node', 'th01', 'Hall'))"));

  RecordHolder component;
  DeviceRecords records(MUST(OpenRegistrationDatabase(folder.Path("old.db"))), {&component});
  // Needs both results of step 3: the constraint, without which the insert would add a second row
  // for "node", and the table of properties.
  ASSERT_OK(records.Save("node", {.properties = {{"mode", "fast"}}}));
  // Id 7 and the name "Hall" have come through the rebuilt table.
  EXPECT_THAT(component.GetDeviceBasics(),
              ElementsAre(DeviceBasic{7, "node", "th01", "Hall", {{"mode", "fast"}}}));
}

}  // namespace
}  // namespace velmor::serial
