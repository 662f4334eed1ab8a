#include "services/admin/groups/repo_sharing.h"

#include <set>

namespace velmor::admin {
namespace {

constexpr std::string_view kColumnsOfSharing = "repo_item_uuid, enabled, permission";

void Take(RepoSharings& found, const std::vector<RepoSharing>& rows) {
  for (const RepoSharing& row : rows) {
    if (found.sharings.emplace(row.repo_item_uuid, row).second) {
      found.items.push_back(row.repo_item_uuid);
    }
  }
}

// Depth first through the superior groups; `walked` keeps a cycle from going round for ever.
void WalkGroup(const Executor& database, const UserGroup& group, RepoSharings& found,
               std::set<std::string>& walked) {
  if (found.error || !walked.insert(group.group_id).second) return;
  Result<std::vector<RepoSharing>> rows = database.All<RepoSharing>(
      fmt::format("SELECT {} FROM repo_group_sharings WHERE enabled = true AND group_id = ?",
                  kColumnsOfSharing),
      group.group_id);
  if (!rows) {
    found.error = rows.error();
    return;
  }
  Take(found, *rows);
  const std::vector<std::string> supers = GetSupers(group);
  if (supers.empty()) return;
  Result<std::vector<UserGroup>> above = LoadGroups(database, supers);
  if (!above) {
    found.error = above.error();
    return;
  }
  for (const UserGroup& super : *above) WalkGroup(database, super, found, walked);
}

}  // namespace

RepoSharings GetGroupRepoItemSharings(const Executor& database, const UserGroup& group) {
  RepoSharings found;
  std::set<std::string> walked;
  WalkGroup(database, group, found, walked);
  return found;
}

RepoSharings GetUserRepoItemSharings(const Executor& database, std::string_view username,
                                     std::string_view user_id) {
  RepoSharings found;
  Result<std::vector<RepoSharing>> rows = database.All<RepoSharing>(
      fmt::format("SELECT {} FROM repo_user_sharings WHERE enabled = true AND username = ?",
                  kColumnsOfSharing),
      username);
  if (!rows) return {.error = rows.error()};
  Take(found, *rows);
  Result<std::vector<UserGroup>> groups = GroupsOfUser(database, user_id);
  if (!groups) {
    found.error = groups.error();
    return found;
  }
  std::set<std::string> walked;
  for (const UserGroup& group : *groups) WalkGroup(database, group, found, walked);
  return found;
}

}  // namespace velmor::admin
