/*
 * Runs the store on a layout database in a temporary folder, checking the tie between a layer and
 * its area and the rollback of a failed update.
 */
#include "services/control/layout/layout_store.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/log/log_testing.h"
#include "services/control/database/database.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

class LayoutStoreTest : public testing::Test {
 protected:
  // Declared first, so destroyed last, after the database whose file lies in it.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  sqlite::Database database_ = MUST(OpenLayoutDatabase(folder_.Path("layout.db")));
  LayoutStore store_{database_};
};

TEST_F(LayoutStoreTest, ALayerNeedsItsAreaAndGoesWithIt) {
  EXPECT_TRUE(store_.CreateLayer({.id = "heat", .area_id = "porch"}).Is(kErrNotFound));
  ASSERT_OK(store_.CreateArea({.id = "porch"}));
  ASSERT_OK(store_.CreateLayer({.id = "heat", .area_id = "porch"}));

  ASSERT_OK(store_.DeleteArea("porch"));
  // Counts the table itself, as the store's own listings join with Areas and would hide a layer
  // left behind.
  EXPECT_EQ(MUST(database_.One<int>("SELECT count(*) FROM Layers")), 0);
}

TEST_F(LayoutStoreTest, AnAreaThatHasVanishedUndoesTheWholeUpdate) {
  const log::CapturedLog log;
  ASSERT_OK(store_.CreateArea({.id = "porch", .display_name = "before"}));

  // The map visits "porch" before "vanished", so a change has been written by the time the update
  // fails.
  EXPECT_FALSE(store_.UpdateAreas({{"porch", {.name = "after"}}, {"vanished", {}}}));
  EXPECT_EQ(MUST(store_.GetArea("porch")).display_name, "before");
  EXPECT_TRUE(log.Has("DB - Update areas - not found causing rollback"));
}

}  // namespace
}  // namespace velmor::control
