#include "services/admin/groups/user_group.h"

namespace velmor::admin {

sqlite::TableDefinition UserGroupTable() {
  return {.name = std::string(kUserGroupTable),
          .columns = sqlite::ColumnsOf<UserGroup>(),
          .primary_key = {"group_id"},
          .indexes = {{"idx_user_groups_gropu_name", {"gropu_name"}},
                      {"idx_user_groups_owner_id", {"owner_id"}}}};
}

sqlite::TableDefinition UserGroupUsersTable() {
  return {.name = std::string(kUserGroupUsersTable),
          .columns = {{"user_user_id", "text"}, {"user_group_group_id", "text"}},
          .primary_key = {"user_user_id", "user_group_group_id"}};
}

Result<std::vector<UserGroup>> GroupsOfUser(const sqlite::Executor& database,
                                            std::string_view user_id) {
  return database.All<UserGroup>(
      fmt::format("SELECT {} FROM user_groups JOIN user_group_users ON "
                  "user_group_users.user_group_group_id = user_groups.group_id "
                  "WHERE user_group_users.user_user_id = ? ORDER BY user_groups.rowid",
                  sqlite::ColumnList<UserGroup>()),
      user_id);
}

Result<std::vector<UserGroup>> LoadGroups(const sqlite::Executor& database,
                                          const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<UserGroup>();
  const sqlite::Arguments arguments(ids.begin(), ids.end());
  return database.All<UserGroup>(
      fmt::format("SELECT {} FROM user_groups WHERE group_id IN ({}) ORDER BY rowid",
                  sqlite::ColumnList<UserGroup>(), sqlite::schema::Placeholders(ids.size())),
      arguments);
}

Status ReplaceMemberships(const sqlite::Executor& database, std::string_view user_id,
                          const std::vector<UserGroup>& groups) {
  TRY(database.Execute("DELETE FROM user_group_users WHERE user_user_id = ?", user_id));
  for (const UserGroup& group : groups) {
    TRY(
        database.Execute("INSERT OR IGNORE INTO user_group_users(user_user_id, "
                         "user_group_group_id) VALUES(?, ?)",
                         user_id, group.group_id));
  }
  return {};
}

}  // namespace velmor::admin
