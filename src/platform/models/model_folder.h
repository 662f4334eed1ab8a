// The folder of inference models, one sub-folder each, which the control manager deploys into and
// the video manager loads from.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace velmor::models {

// Packages are unpacked and checked in hidden folders of this prefix among the models.
inline constexpr std::string_view kStagingPrefix = ".staging-";

// A model's settings file, which the listings of models and of their data kinds read for each
// model, and which a package can make as large as it likes.
inline constexpr std::string_view kSettingsFile = "settings.config";
// Settings are a few hundred bytes.
inline constexpr size_t kLargestSettingsFile = 1 << 20;
// A package holds a model, its labels and its settings, and perhaps a few files beside them;
// reading an archive costs memory for every entry of its directory.
inline constexpr uint64_t kMostPackageEntries = 1000;

// Fails for a name that no model's folder may have: one that is not a plain file name, holds a
// backslash or a control character, is no UTF-8 (which no listing could show as it is), or is a
// staging folder's. Names come from requests and settings files and go into log lines, so this
// goes before any file is touched.
Status CheckModelName(std::string_view name);

// The content of the settings file in the model's folder. Fails with kErrNotFound when there is
// none, with kErrNotRegularFile for a pipe, a device or a folder, which are not opened, and with
// kErrTooLarge beyond kLargestSettingsFile.
Result<std::string> ReadSettingsFile(std::string_view model_folder);

// The models' folders, in byte order of their names; plain files and staging folders are passed
// over. A folder that cannot be read gives its error.
Result<std::vector<FolderEntry>> ListModelFolders(std::string_view folder);

}  // namespace velmor::models
