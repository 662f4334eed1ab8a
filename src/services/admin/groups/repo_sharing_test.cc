#include "services/admin/groups/repo_sharing.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::ElementsAre;

TEST(RepoSharingTest, TheUserDecidesThenGroupsAndTheirSuperiorsEvenInACycle) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Database database = MUST(OpenSqliteDatabase(folder.Path("s.sqlite3")));
  EXPECT_OK(EnsureTable(database, UserGroupTable()));
  EXPECT_OK(EnsureTable(database, UserGroupUsersTable()));
  // Without the sharing tables every read fails, and says so.
  EXPECT_TRUE(GetUserRepoItemSharings(database, "kim", "u1").error.has_value());

  for (const std::string_view table : {"repo_user_sharings", "repo_group_sharings"}) {
    MUST(database.Execute(
        fmt::format("CREATE TABLE {} ({} text, repo_item_uuid text, enabled "
                    "numeric, permission integer)",
                    table, table == "repo_user_sharings" ? "username" : "group_id")));
  }
  // g1 lies below g2, and g2 below g1.
  for (const auto& [id, supers] : {std::pair{"g1", "g2"}, std::pair{"g2", "g1"}}) {
    MUST(Insert(database, kUserGroupTable,
                UserGroup{.group_id = id, .gropu_name = id, .supers = supers}));
  }
  MUST(database.Execute("INSERT INTO user_group_users VALUES('u1', 'g1')"));
  MUST(
      database.Execute("INSERT INTO repo_user_sharings VALUES('kim', 'a', 1, 1), "
                       "('kim', 'off', 0, 7)"));
  MUST(
      database.Execute("INSERT INTO repo_group_sharings VALUES('g1', 'a', 1, 7), "
                       "('g1', 'b', 1, 2), ('g2', 'b', 1, 4), ('g2', 'c', 1, 4)"));

  const RepoSharings found = GetUserRepoItemSharings(database, "kim", "u1");
  EXPECT_FALSE(found.error.has_value());
  EXPECT_THAT(found.items, ElementsAre("a", "b", "c"));
  EXPECT_EQ(found.sharings.at("a").permission, 1);  // The user's own.
  EXPECT_TRUE(found.sharings.at("b").Writable());   // The group's, before its superior's.
  EXPECT_TRUE(found.sharings.at("c").Duplicatable());
}

}  // namespace
}  // namespace velmor::admin
