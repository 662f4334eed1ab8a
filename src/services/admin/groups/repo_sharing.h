// How the items of the repository are shared with a user: directly, or through the user's groups
// and, above them, their superior groups. Neither table of sharings is made here, so on a store
// without them every read fails, and callers pass over the failure.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "services/admin/groups/user_group.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

struct RepoSharing {
  std::string repo_item_uuid;
  std::optional<bool> enabled;
  int64_t permission = 0;

  static constexpr std::tuple kColumns{Column("repo_item_uuid", &RepoSharing::repo_item_uuid),
                                       Column("enabled", &RepoSharing::enabled),
                                       Column("permission", &RepoSharing::permission)};

  bool Readable() const { return (permission & 1) != 0; }
  bool Writable() const { return (permission & 2) != 0; }
  bool Duplicatable() const { return (permission & 4) != 0; }
};

// The items in the order in which they were first found, and the sharing that decides for each.
// With an error, what was found before it.
struct RepoSharings {
  std::vector<std::string> items;
  std::map<std::string, RepoSharing> sharings;
  std::optional<Error> error;
};

// A user's own sharing decides; else the first group in order, then its superiors depth first.
// A cycle of superior groups is walked once.
RepoSharings GetUserRepoItemSharings(const Executor& database, std::string_view username,
                                     std::string_view user_id);
RepoSharings GetGroupRepoItemSharings(const Executor& database, const UserGroup& group);

}  // namespace velmor::admin
