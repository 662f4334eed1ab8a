// Zip archives of the whole action folder. Base properties and the data folder are not in them.

#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "services/control/actions/action_store.h"

namespace velmor::control {

// All methods may be called from any thread; callers take turns. Archives are never removed.
class ActionBackups {
 public:
  // `actions` must outlive the object.
  ActionBackups(const ActionManagerConfig& config, const ActionStore& actions,
                ActionClient manager);

  // Writes "ACT-<time>.zip" to the backup folder, and gives its path.
  Result<std::string> Backup();

  // Makes the archive's content that of the action folder, after keeping the present one as
  // "ACT-<time>.bak", a name that no earlier archive has. After a failure the folder is exactly as
  // it was.
  Status Restore(std::string_view zip);

  // Removes what restores left beside the action folder when the process ended during them, which
  // may be as much as the disk could hold. Before the first restore.
  void RemoveLeftovers() const;

 private:
  // Whether an archive may take the place of an earlier one of its name.
  enum class Placing { kReplacing, kNew };

  std::string StampedPath(std::string_view prefix, std::string_view extension) const;
  Result<std::string> KeepActions() const;
  Result<std::string> WriteArchive(std::string_view extension, Placing placing) const;
  Status ReplaceActions(const std::string& archive_path) const;
  void LogRestoredActions() const;

  const std::string actions_folder_;
  const std::string backup_folder_;
  const ActionStore& actions_;
  const ActionClient manager_;
  std::mutex mutex_;
};

}  // namespace velmor::control
