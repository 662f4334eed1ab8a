/*
 * Supplies the default folders for configuration and logs, either from the installation's paths or
 * for the current user. The user's folders follow the XDG variables and fall back to the usual
 * places below the home directory.
 */
#include "services/logs/settings/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <array>

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"

namespace velmor::logs {
namespace {

// The user database is asked first, by effective user id, and HOME only after it. Either answer
// counts only if the folder exists.
Result<std::string> GetUserHomeDirectory() {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 16384> texts{};
  getpwuid_r(geteuid(), &entry, texts.data(), texts.size(), &found);
  // The fields of `entry` point into `texts`, which ends with this function, so the path is copied
  // into a string. `found` stays null both when there is no such user and when the lookup fails.
  if (found != nullptr && FolderExists(found->pw_dir)) return std::string(found->pw_dir);

  std::string home = GetEnvironment("HOME");
  if (FolderExists(home)) return home;
  return Error("Could not determine user home directory");
}

// The folder "Loomix/<name>" in the directory that `variable` names, or else in `below_home`.
Result<std::string> GetUserFolder(std::string_view variable, std::string_view below_home,
                                  std::string_view name) {
  std::string directory(TrimSpace(GetEnvironment(variable)));
  // The home directory is looked up only when the variable is blank, so a user without one can
  // still be served by setting the variables.
  if (directory.empty()) directory = JoinPath(TRY(GetUserHomeDirectory()), below_home);
  return AbsolutePath(JoinPath(directory, "Loomix", name));
}

}  // namespace

VelmorSettings VelmorSettings::SystemWide() {
  return {.conf_directory = installation::ConfigPath("conf"),
          .log_manager_settings = {.logs_directory = installation::LogPath()}};
}

// The two folders depend on separate variables, and if either cannot be determined the whole call
// fails.
Result<VelmorSettings> VelmorSettings::GetForXdgOnly() {
  VelmorSettings settings;
  settings.conf_directory = TRY(GetUserFolder("XDG_CONFIG_HOME", ".config", "conf"));
  settings.log_manager_settings.logs_directory =
      TRY(GetUserFolder("XDG_DATA_HOME", ".local/share", "logs"));
  return settings;
}

}  // namespace velmor::logs
