#include "automation/engine/contract/data_files.h"

namespace velmor::action {

Result<std::vector<std::string>> ListDataFiles(const Helper& helper, std::string_view patterns,
                                               MissingFile missing) {
  std::vector<std::string> paths;
  const auto resolve = [&](std::string_view piece) { return helper.DataCanonicalPath(piece); };
  TRY(WalkFileList(patterns, missing, resolve, [&](const std::string& path) -> Status {
    paths.push_back(path);
    return {};
  }));
  return paths;
}

}  // namespace velmor::action
