#include "services/control/database/database.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmor::control
