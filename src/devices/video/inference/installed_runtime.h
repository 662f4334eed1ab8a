// The inference engines' libraries as `./hub init` lays them into the video manager's library
// folder, each opened once for the whole process.

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/installation/paths.h"

namespace velmor::inference {

// Opens the library `file_name` of the library folder with `Runtime::Open` at the first call that
// succeeds, and hands out that runtime from then on. A failure is tried again at the next call, so
// that a library laid down later is taken without a restart.
template <typename Runtime>
Result<std::shared_ptr<const Runtime>> OpenInstalledRuntime(std::string_view file_name) {
  static std::mutex mutex;
  static std::shared_ptr<const Runtime> opened;
  const std::lock_guard lock(mutex);
  if (opened == nullptr) {
    opened = TRY(Runtime::Open(
        installation::Path("/usr/local/lib/loomix/pellory/" + std::string(file_name))));
  }
  return opened;
}

}  // namespace velmor::inference
