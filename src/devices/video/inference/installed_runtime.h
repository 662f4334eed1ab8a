// The inference engines' libraries: each opened with the functions that its runtime calls, and
// opened once for the whole process from where `./hub init` lays them into the video manager's
// library folder.

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/shared_library.h"
#include "platform/installation/paths.h"

namespace velmor::inference {

// Opens the library at `path` into a new `Runtime::Functions`, which keeps it, binds the
// functions there with `bind` and makes the runtime of them. Its errors begin with `what`.
template <typename Runtime>
Result<std::shared_ptr<const Runtime>> OpenRuntime(
    const std::string& path, SharedLibrary::Options options, std::string_view what,
    Status (*bind)(const SharedLibrary& library, typename Runtime::Functions& functions)) {
  using Functions = typename Runtime::Functions;
  SharedLibrary library = TRY(SharedLibrary::Open(path, options), "{}", what);
  auto functions = std::make_unique<Functions>(Functions{.library = std::move(library)});
  TRY(bind(functions->library, *functions), "{}", what);
  return std::make_shared<const Runtime>(std::move(functions));
}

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
