/*
 * Opens one file repeatedly with growing prefixes of a migration list, and checks the recorded
 * state after success, an unknown version and a failure.
 */
#include "base/sqlite/migration.h"

#include "base/file.h"
#include "support/expect.h"

namespace velmor::sqlite {
namespace {

TEST(MigrationTest, AppliesWhatIsNewAndStopsAtAFailure) {
  constexpr Migration kMigrations[] = {
      {0, "CREATE TABLE a(x)"},
      {1, "CREATE TABLE b(x); INSERT INTO b VALUES(1);"},
      {2, "CREATE TABLE c(x)"},
      {3, "DROP TABLE b; nonsense"},
  };
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const auto open = [&](size_t count) {
    return MigrateOpen(folder.Path("new/test.db"), std::span(kMigrations, count));
  };
  const Database database = MUST(open(2));
  const auto state = [&] {
    return MUST(database.One<std::tuple<int, bool>>("SELECT * FROM schema_migrations"));
  };

  ASSERT_OK(open(2));
  ASSERT_OK(open(3));
  EXPECT_EQ(state(), std::tuple(2, false));
  // Version 2 is recorded, but this list ends at version 1.
  EXPECT_EQ(ErrorText(open(2)), "no migration found for version 2");

  EXPECT_EQ(ErrorText(open(4)), "near \"nonsense\": syntax error");
  EXPECT_EQ(state(), std::tuple(3, true));
  // The failed migration had dropped b before its syntax error; the row is back because the whole
  // migration was undone.
  EXPECT_EQ(MUST(database.One<int>("SELECT x FROM b")), 1);
  EXPECT_TRUE(open(4).Is(kErrDirty));
}

}  // namespace
}  // namespace velmor::sqlite
