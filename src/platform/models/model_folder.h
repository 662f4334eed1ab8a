// The folder of inference models, one sub-folder each, which the control manager deploys into and
// the video manager loads from.

#pragma once

#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace velmor::models {

// Packages are unpacked and checked in hidden folders of this prefix among the models.
inline constexpr std::string_view kStagingPrefix = ".staging-";

// Fails for a name that no model's folder may have: one that is not a plain file name, holds a
// backslash or is a staging folder's. Names come from requests and settings files, so this goes
// before any file is touched.
Status CheckModelName(std::string_view name);

// The models' folders, in byte order of their names; plain files and staging folders are passed
// over. A folder that cannot be read gives its error.
Result<std::vector<FolderEntry>> ListModelFolders(std::string_view folder);

}  // namespace velmor::models
