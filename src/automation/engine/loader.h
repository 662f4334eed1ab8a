// Finds, reads and remembers actions and their base properties.

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "automation/engine/definition.h"
#include "automation/engine/options.h"

namespace velmor::action {

struct LoadRequest {
  // "Report", "Sales/Report" in the app Sales, or "acs#report" for a plug-in.
  std::string action_id;
  // When not empty, the definition to run; the identifier then only names the run in the log.
  std::string action_bytes;
};

// A file that has been loaded is never read again; one that failed is. Any thread may call it.
class Loader {
 public:
  // `options` must outlive the loader.
  explicit Loader(const ManagerOptions& options) : options_(options) {}

  // Gives the action compiled and ready to run.
  Result<std::shared_ptr<const ActionInfo>> LoadAction(const LoadRequest& request);

 private:
  template <typename Info>
  using Cache = std::map<std::string, std::shared_ptr<const Info>, std::less<>>;

  struct Location {
    ActionOrigin origin;
    std::string root;  // The configured folder that holds `file`.
    std::string file;
  };

  // The content of `path`, which lies in `root`, following no link below `root`. What is no
  // regular file there counts as missing: it fails with kErrNotFound, as a missing file does.
  Result<std::string> ReadFileBelow(std::string_view root, std::string_view path) const;

  // As ReadFileBelow(), but the error names only `what`, such as "action Report", and the path goes
  // to the log: "failed to read action Report: no such file or directory".
  Result<std::string> ReadBelow(std::string_view root, std::string_view path,
                                std::string_view what) const;

  Result<Location> ResolveActionPath(const std::string& id) const;
  Result<std::shared_ptr<const ActionInfo>> Build(ActionOrigin origin, std::string_view content);
  Result<std::shared_ptr<const BasePropertiesInfo>> LoadBaseProperties(const ActionOrigin& origin,
                                                                       std::string_view name);

  const ManagerOptions& options_;
  // Guards the caches; held while a base property file is read, so that all actions that name it
  // share one storage, but never while an action is compiled.
  std::mutex mutex_;
  Cache<ActionInfo> actions_;
  Cache<BasePropertiesInfo> base_properties_;  // By the cleaned path of their file.
};

}  // namespace velmor::action
