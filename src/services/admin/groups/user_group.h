// User groups: named sets of users within the organisation, with the groups that they belong to
// ("supers") and those that belong to them ("subords") as lists of identifiers.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

struct UserGroup {
  Time created_at;
  Time updated_at;
  std::string group_id;
  std::string gropu_name;  // The column is spelt so.
  std::string owner_id;    // The organisation's identifier.
  std::optional<std::string> supers;
  std::optional<std::string> subords;

  static constexpr std::tuple kColumns{
      Column("created_at", &UserGroup::created_at), Column("updated_at", &UserGroup::updated_at),
      Column("group_id", &UserGroup::group_id),     Column("gropu_name", &UserGroup::gropu_name),
      Column("owner_id", &UserGroup::owner_id),     Column("supers", &UserGroup::supers),
      Column("subords", &UserGroup::subords)};
};

// A new group with a random identifier; not stored.
UserGroup MakeUserGroup(std::string name, std::string owner_id);

// What joins the identifiers of a stored list; no identifier of a link may hold it.
inline constexpr std::string_view kGroupIdSeparator = ",";

// The identifier lists, split at ","; absent or empty texts give none.
std::vector<std::string> GetSupers(const UserGroup& group);
std::vector<std::string> GetSubords(const UserGroup& group);
void AddSuper(UserGroup& group, std::string_view id);
void AddSubord(UserGroup& group, std::string_view id);
// Removes `id` only when it stands in the list exactly once.
void DeleteSuper(UserGroup& group, std::string_view id);
void DeleteSubord(UserGroup& group, std::string_view id);

inline constexpr std::string_view kUserGroupTable = "user_groups";
inline constexpr std::string_view kUserGroupUsersTable = "user_group_users";

TableDefinition UserGroupTable();
// The members of the groups: "user_user_id" and "user_group_group_id".
TableDefinition UserGroupUsersTable();

// The groups of a user, in the store's order.
Result<std::vector<UserGroup>> GroupsOfUser(const Executor& database, std::string_view user_id);

// How many groups one statement asks for, well within what every database binds.
inline constexpr size_t kGroupsPerRead = 500;

// The groups among `ids`, each once, in the store's order; unknown identifiers give none, and no
// identifiers read nothing. Any number of identifiers may be given.
Result<std::vector<UserGroup>> LoadGroups(const Executor& database,
                                          const std::vector<std::string>& ids);

// Makes the user's memberships exactly `groups`; in the change that checked them.
Status ReplaceMemberships(const Executor& database, std::string_view user_id,
                          const std::vector<UserGroup>& groups);
// Makes the group's members exactly the users of `user_ids`; in the change that checked them.
Status ReplaceGroupMembers(const Executor& transaction, std::string_view group_id,
                           const std::vector<std::string>& user_ids);
// Removes the group and its memberships; in the change that unlinks its neighbours.
Status DeleteGroupRecord(const Executor& transaction, std::string_view group_id);
// Removes the sharings of repository items with the group. Their table may be missing, which
// fails this.
Status DeleteGroupSharings(const Executor& database, std::string_view group_id);

}  // namespace velmor::admin
