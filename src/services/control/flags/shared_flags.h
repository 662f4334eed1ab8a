// Named switches that clients keep on the hub, in "shared.json". The hub does not act on them.

#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http/router.h"

namespace velmor::control {

// All methods may be called from any thread. Each first reads the file over the flags in memory,
// so that edits by hand count at once; only they can add a flag.
class SharedFlags {
 public:
  using Flags = std::map<std::string, bool>;

  explicit SharedFlags(std::string_view folder);

  // Writes the file with the defaults that it lacks. An empty one is first kept as ".bak"; one that
  // is wrong in any other way is a failure, and stays as it is.
  Status Init();

  Flags Get();

  // An unknown name fails with kErrResourceNotFound. No failure changes any flag.
  Result<Flags> Update(const Flags& changes);
  Status Delete(const std::string& name);

 private:
  // These are called with `mutex_` held.
  Status Load();
  void Reload();
  Status RequireFlag(const std::string& name) const;
  Status Save(Flags flags);

  const std::string path_;
  std::mutex mutex_;
  Flags flags_{{"AutoBindLayer", true}};
};

// The routes below "/shared/flags". `flags` must outlive the router.
void AddSharedFlagRoutes(const http::Router& api, SharedFlags& flags);

}  // namespace velmor::control
