#include "services/admin/groups/user_group.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "base/uuid.h"

namespace velmor::admin {
namespace {

std::vector<std::string> SplitIds(const std::optional<std::string>& list) {
  if (!list || list->empty()) return {};
  return Split(*list, kGroupIdSeparator);
}

void Append(std::optional<std::string>& list, std::string_view id) {
  if (!list || list->empty()) {
    list = std::string(id);
  } else {
    *list += fmt::format("{}{}", kGroupIdSeparator, id);
  }
}

// Cuts the list at the identifier itself, as the stored lists have always been edited: a text that
// holds it as part of a longer identifier is cut there too.
void Remove(std::optional<std::string>& list, std::string_view id) {
  if (!list || list->empty() || id.empty()) return;
  const size_t at = list->find(id);
  if (at == std::string::npos || list->find(id, at + id.size()) != std::string::npos) return;
  std::string before = list->substr(0, at);
  std::string after = list->substr(at + id.size());
  if (!before.empty()) {
    if (before.back() == ',') before.pop_back();
  } else if (!after.empty() && after.front() == ',') {
    after.erase(0, 1);
  }
  list = before + after;
}

}  // namespace

UserGroup MakeUserGroup(std::string name, std::string owner_id) {
  return {.group_id = Uuid::Random().ToString(),
          .gropu_name = std::move(name),
          .owner_id = std::move(owner_id)};
}

std::vector<std::string> GetSupers(const UserGroup& group) { return SplitIds(group.supers); }
std::vector<std::string> GetSubords(const UserGroup& group) { return SplitIds(group.subords); }
void AddSuper(UserGroup& group, std::string_view id) { Append(group.supers, id); }
void AddSubord(UserGroup& group, std::string_view id) { Append(group.subords, id); }
void DeleteSuper(UserGroup& group, std::string_view id) { Remove(group.supers, id); }
void DeleteSubord(UserGroup& group, std::string_view id) { Remove(group.subords, id); }

TableDefinition UserGroupTable() {
  return {.name = std::string(kUserGroupTable),
          .columns = ColumnsOf<UserGroup>(),
          .primary_key = {"group_id"},
          .indexes = {{"idx_user_groups_gropu_name", {"gropu_name"}},
                      {"idx_user_groups_owner_id", {"owner_id"}}}};
}

TableDefinition UserGroupUsersTable() {
  return {.name = std::string(kUserGroupUsersTable),
          .columns = {{"user_user_id", "text"}, {"user_group_group_id", "text"}},
          .primary_key = {"user_user_id", "user_group_group_id"}};
}

Result<std::vector<UserGroup>> GroupsOfUser(const Executor& database, std::string_view user_id) {
  return database.All<UserGroup>(
      fmt::format("SELECT {} FROM user_groups JOIN user_group_users ON "
                  "user_group_users.user_group_group_id = user_groups.group_id "
                  "WHERE user_group_users.user_user_id = ? ORDER BY {}",
                  ColumnList<UserGroup>(), database.Dialect().InsertionOrder("user_groups")),
      user_id);
}

Result<std::vector<UserGroup>> LoadGroups(const Executor& database,
                                          const std::vector<std::string>& ids) {
  // A stored list may name a group many times, or hold far more identifiers than one statement
  // may bind: each is asked for once, a piece at a time.
  std::vector<std::string> wanted;
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!id.empty() && seen.insert(id).second) wanted.push_back(id);
  }
  if (wanted.empty()) return std::vector<UserGroup>();
  const std::string order = database.Dialect().InsertionOrder("user_groups");
  std::vector<UserGroup> found;
  for (size_t start = 0; start < wanted.size(); start += kGroupsPerRead) {
    const size_t count = std::min(kGroupsPerRead, wanted.size() - start);
    const Arguments arguments(wanted.begin() + static_cast<ptrdiff_t>(start),
                              wanted.begin() + static_cast<ptrdiff_t>(start + count));
    std::vector<UserGroup> piece = TRY(database.All<UserGroup>(
        fmt::format("SELECT {} FROM user_groups WHERE group_id IN ({}) ORDER BY {}",
                    ColumnList<UserGroup>(), Placeholders(count), order),
        arguments));
    std::ranges::move(piece, std::back_inserter(found));
  }
  if (wanted.size() <= kGroupsPerRead) return found;
  // Pieces come each in the store's order; put them together in it.
  const std::vector<std::string> stored = TRY(database.All<std::string>(
      fmt::format("SELECT group_id FROM user_groups ORDER BY {}", order)));
  std::unordered_map<std::string_view, size_t> rank;
  for (size_t index = 0; index < stored.size(); ++index) rank.emplace(stored[index], index);
  const auto rank_of = [&rank](const UserGroup& group) {
    const auto at = rank.find(group.group_id);
    return at == rank.end() ? rank.size() : at->second;
  };
  std::ranges::stable_sort(found, {}, rank_of);
  return found;
}

namespace {

std::string InsertMembership(const Executor& database) {
  return fmt::format(
      "INSERT INTO user_group_users(user_user_id, user_group_group_id) VALUES(?, ?) {}",
      database.Dialect().IgnoreDuplicate("user_user_id"));
}

}  // namespace

Status ReplaceMemberships(const Executor& database, std::string_view user_id,
                          const std::vector<UserGroup>& groups) {
  TRY(database.Execute("DELETE FROM user_group_users WHERE user_user_id = ?", user_id));
  const std::string insert = InsertMembership(database);
  for (const UserGroup& group : groups) TRY(database.Execute(insert, user_id, group.group_id));
  return {};
}

Status ReplaceGroupMembers(const Executor& transaction, std::string_view group_id,
                           const std::vector<std::string>& user_ids) {
  TRY(transaction.Execute("DELETE FROM user_group_users WHERE user_group_group_id = ?", group_id));
  const std::string insert = InsertMembership(transaction);
  for (const std::string& user_id : user_ids) TRY(transaction.Execute(insert, user_id, group_id));
  return {};
}

Status DeleteGroupRecord(const Executor& transaction, std::string_view group_id) {
  // Nothing reads the memberships of a group that is gone.
  TRY(transaction.Execute("DELETE FROM user_group_users WHERE user_group_group_id = ?", group_id));
  TRY(transaction.Execute("DELETE FROM user_groups WHERE group_id = ?", group_id));
  return {};
}

Status DeleteGroupSharings(const Executor& database, std::string_view group_id) {
  TRY(database.Execute("DELETE FROM repo_group_sharings WHERE group_id = ?", group_id));
  return {};
}

}  // namespace velmor::admin
