#include "platform/models/model_folder.h"

#include "base/error.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::models {

Status CheckModelName(std::string_view name) {
  if (name.empty()) return Error("empty model name");
  if (!IsPlainName(name) || Contains(name, '\\') || HasAsciiControl(name) || !utf8::IsValid(name) ||
      name.starts_with(kStagingPrefix)) {
    return Errorf("invalid model name {}", Quote(name));
  }
  return {};
}

Result<std::string> ReadSettingsFile(std::string_view model_folder) {
  return ReadRegularFile(JoinPath(model_folder, kSettingsFile), kLargestSettingsFile);
}

Result<std::vector<FolderEntry>> ListModelFolders(std::string_view folder) {
  std::vector<FolderEntry> models;
  for (FolderEntry& entry : TRY(ListFolder(folder))) {
    if (entry.IsFolder() && !entry.name.starts_with(kStagingPrefix)) {
      models.push_back(std::move(entry));
    }
  }
  return models;
}

}  // namespace velmor::models
