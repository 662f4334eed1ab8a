#include "services/control/database/database.h"

#include <gtest/gtest.h>

#include <tuple>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

TEST(ControlDatabaseTest, AdoptsAFileFromBeforeVersionsAndRefusesANewerOne) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("layout.db");
  const sqlite::Database raw = MUST(sqlite::Database::Open(path));
  ASSERT_OK(raw.Execute("CREATE TABLE Areas (ident TEXT); INSERT INTO Areas VALUES ('porch')"));

  const sqlite::Database database = MUST(OpenLayoutDatabase(path));
  EXPECT_EQ(MUST(database.One<std::string>("SELECT ident FROM Areas")), "porch");
  EXPECT_EQ(MUST(database.One<int>("SELECT count(*) FROM ResourceGroups")), 0);
  EXPECT_EQ(MUST(database.One<int>("SELECT version FROM schema_migrations")), 1);

  ASSERT_OK(raw.Execute("UPDATE schema_migrations SET version = 2"));
  EXPECT_EQ(ErrorText(OpenLayoutDatabase(path)),
            "unable to up migrate database: no migration found for version 2");
}

// Every listing of the areas reads the layers of each area: without an index that is a search of
// all layers for each area, which grows with the square of their number.
TEST(ControlDatabaseTest, FindsTheLayersOfAnAreaWithoutSearchingThemAll) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("layout.db");
  for (int opening = 0; opening < 2; ++opening) {
    const sqlite::Database database = MUST(OpenLayoutDatabase(path));
    if (opening == 0) {
      // As a file made before the index was kept.
      ASSERT_OK(database.Execute("DROP INDEX IF EXISTS LayersOfArea"));
      continue;
    }
    using Step = std::tuple<int64_t, int64_t, int64_t, std::string>;
    const std::vector<Step> plan =
        MUST(database.All<Step>("EXPLAIN QUERY PLAN SELECT l.ident FROM Layers l"
                                " INNER JOIN Areas a ON l.area_id = a.id WHERE a.ident = 'porch'"));
    for (const auto& [id, parent, unused, detail] : plan) EXPECT_FALSE(detail.starts_with("SCAN"));
  }
}

}  // namespace
}  // namespace velmor::control
