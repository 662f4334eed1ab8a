// Resource groups in the layout database, and the icons that users upload for them.

#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/keyed_locks.h"
#include "base/sqlite/database.h"
#include "services/control/groups/resource_group.h"
#include "services/control/images/image_store.h"

namespace velmor::control {

// All methods may be called from any thread. An unknown group fails with kErrResourceNotFound, a
// change that breaks a rule with kErrParameter, and the database as DatabaseError() tells.
class GroupStore {
 public:
  // `icons` must outlive the store.
  GroupStore(sqlite::Database database, ImageStore& icons)
      : database_(std::move(database)), icons_(icons) {}

  Result<ResourceGroup> Create(const GroupChange& attributes);
  Result<std::vector<ResourceGroup>> All() const;  // Oldest first.
  // As All(), for a listing that reads the groups one at a time.
  Result<std::vector<std::string>> Ids() const;
  Result<ResourceGroup> Get(std::string_view id) const;
  Result<ResourceGroup> Modify(std::string_view id, const GroupChange& change);

  // Its icon goes too. Deleting a group that is not there is no error.
  Status Delete(std::string_view id);

  // A group that shows its standard icon has none, whatever was once uploaded.
  Result<std::string> GetCustomIconPath(std::string_view id) const;
  Status SetCustomIcon(std::string_view id, std::string_view image);
  Status DeleteCustomIcon(std::string_view id);

 private:
  // A group's icon and its flag change together, and with the group's deletion: whoever changes
  // either holds the group.
  Result<KeyedLocks::Held> Hold(std::string_view id);

  const sqlite::Database database_;
  ImageStore& icons_;
  std::mutex modify_mutex_;  // Keeps two changes of a group from undoing each other.
  KeyedLocks held_;
};

}  // namespace velmor::control
