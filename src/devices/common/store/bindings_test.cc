/*
 * Checks on a real SQLite table that the stored bindings, the link counts and the family's
 * callbacks move together through creation, switching, batches and deletion. The tests work
 * through bindings_, or through a second family on the same store, and then read store_, links_,
 * log_ and changed_ to see what an operation left behind. A display name of "unwritable" trips the
 * table's CHECK constraint, which is how a write is made to fail at will.
 */
#include <gmock/gmock.h>

#include "base/task.h"
#include "devices/common/store/bindings_testing.h"

namespace velmor::devices {
namespace {

using BindingsTest = BindingsFixture;

TEST_F(BindingsTest, CountsABindingOnceWhileItIsEnabled) {
  const std::string first = Bind("door", "contact");
  const std::string second = Bind("door", "battery");
  EXPECT_EQ(links_.DeviceLinkedCount("door"), 0);

  // Three calls enable the first binding, yet it counts once; with the second binding that makes
  // 2, not 4.
  ASSERT_OK(bindings_.SetEnabled(first, true));
  ASSERT_OK(bindings_.SetEnabled(first, true));
  ASSERT_OK(bindings_.Update(first, {.enabled = true}));
  ASSERT_OK(bindings_.UpdateMany({{second, {.enabled = true}}}));
  EXPECT_EQ(links_.DeviceLinkedCount("door"), 2);
  EXPECT_TRUE(log_.Has("INFO Virtual test device enabled, door, contact"));

  ASSERT_OK(bindings_.Delete(first));
  EXPECT_FALSE(links_.IsDeviceDataKindLinked("door", "contact"));
  EXPECT_TRUE(links_.IsDeviceDataKindLinked("door", "battery"));
  // Two calls of SetEnabled, one Update, one UpdateMany and one Delete make five; the two
  // creations add nothing.
  EXPECT_EQ(changed_, std::vector<std::string>(5, "door"));

  Bind("door", "tamper");
  LinkCounts reloaded;
  // A family names its bindings and the level of the line in its own way.
  ASSERT_OK(
      Bindings(store_, reloaded, {.noun = "camera", .switch_level = log::Level::kDebug}).Load());
  // Of the rows left, battery is enabled and tamper is not, so loading into fresh counts gives 1.
  EXPECT_EQ(reloaded.DeviceLinkedCount("door"), 1);
  EXPECT_TRUE(log_.Has("DEBUG Virtual camera enabled, door, battery"));
}

TEST_F(BindingsTest, ABatchThatFailsChangesNothing) {
  const std::string first = Bind("door", "contact");
  const std::string second = Bind("door", "battery");
  const std::vector<Binding> before = MUST(store_.GetAll());

  // Both ways round, since the order of the writes follows the random ids.
  for (const auto& [good, bad] : {std::pair(first, second), std::pair(second, first)}) {
    EXPECT_EQ(
        ErrorText(bindings_.UpdateMany({{good, {.enabled = true}}, {bad, {.name = "unwritable"}}})),
        "unable to save virtual device changes");
  }
  // An id that is not stored refuses the others too.
  EXPECT_TRUE(bindings_.UpdateMany({{first, {.enabled = true}}, {"other", {}}})
                  .Is(kErrVirtualDeviceNotFound));
  EXPECT_EQ(MUST(store_.GetAll()), before);
  EXPECT_EQ(links_.DeviceLinkedCount("door"), 0);
}

TEST_F(BindingsTest, AFamilyMayReportTheStoresOwnRefusal) {
  const std::string id = Bind("door", "contact");
  Bindings plain(store_, links_, {.noun = "test device", .reports_store_errors = true});
  EXPECT_THAT(ErrorText(plain.Update(id, {.name = "unwritable"})),
              testing::HasSubstr("CHECK constraint failed"));
  EXPECT_THAT(ErrorText(plain.UpdateMany({{id, {.name = "unwritable"}}})),
              testing::HasSubstr("CHECK constraint failed"));
  // Has to come before the failure through bindings_ below, which writes such a line to the same
  // log.
  EXPECT_FALSE(log_.Has("App - Failed to save"));

  EXPECT_EQ(ErrorText(bindings_.Update(id, {.name = "unwritable"})),
            "unable to save virtual device change");
  EXPECT_TRUE(log_.Has("App - Failed to save virtual device change - "));
}

TEST_F(BindingsTest, OperationsAtOnceMakeNoDuplicateAndKeepTheCount) {
  TaskGroup tasks;
  for (int i = 0; i < 8; ++i) {
    ASSERT_OK(tasks.Spawn([this](const Context&) -> Status {
      bindings_.Create({.device_id = "door", .kind_id = "contact"}).Ignore();  // One succeeds.
      // Whether this task's creation succeeded or met another's, a row exists by now, so front()
      // has something to give.
      const std::string id = TRY(store_.GetAll()).front().id;
      // Each task ends on true, so whichever call comes last overall leaves the binding enabled
      // and the count at 1.
      for (const bool enabled : {true, false, true}) TRY(bindings_.SetEnabled(id, enabled));
      return {};
    }));
  }
  ASSERT_OK(tasks.Wait());
  EXPECT_THAT(MUST(store_.GetAll()), testing::SizeIs(1));
  EXPECT_EQ(links_.DeviceLinkedCount("door"), 1);
}

}  // namespace
}  // namespace velmor::devices
