#include "automation/engine/contract/data_files.h"

namespace velmor::action {

Result<std::vector<std::string>> ListDataFiles(const Helper& helper, std::string_view patterns,
                                               MissingFile missing) {
  std::vector<std::string> paths;
  const auto resolve = [&](std::string_view piece) { return helper.DataCanonicalPath(piece); };
  TRY(WalkFileList(
      patterns, missing, resolve,
      [&](const std::string& path) -> Status {
        // A list that names one folder many times grows with the square of its length, so the walk
        // ends with the run, or once the run has spent its share of memory.
        TRY(helper.GetContext().Check());
        paths.push_back(path);
        return {};
      },
      [&] { return helper.GetContext().Check(); }));
  return paths;
}

}  // namespace velmor::action
