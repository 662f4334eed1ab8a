// The files of components: those that a property names by patterns, and the modes of new ones.

#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/helper.h"
#include "base/glob.h"

namespace velmor::action {

// For what components make on behalf of users; the umask decides who else may use it.
inline constexpr mode_t kDataFileMode = 0666;
inline constexpr mode_t kDataFolderMode = 0777;

// The paths that match a file list (see base/glob.h), whose pieces are seen from the data root.
Result<std::vector<std::string>> ListDataFiles(const Helper& helper, std::string_view patterns,
                                               MissingFile missing);

}  // namespace velmor::action
