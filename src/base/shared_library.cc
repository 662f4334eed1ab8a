#include "base/shared_library.h"

#include <dlfcn.h>

#include "base/error.h"
#include "base/sanitizers.h"

namespace velmor {
namespace {

std::string LinkerMessage() {
  const char* message = dlerror();
  return message == nullptr ? "unknown error" : message;
}

}  // namespace

void SharedLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

Result<SharedLibrary> SharedLibrary::Open(const std::string& path, Options options) {
  int flags = RTLD_NOW | RTLD_LOCAL;
  // The address and thread sanitizers refuse to run a library opened so, since they must see
  // every allocation and every lock.
  if (options.deep_bind && !kSanitizingAddresses && !kSanitizingThreads) {
    flags |= RTLD_DEEPBIND;
  }
  void* handle = dlopen(path.c_str(), flags);
  if (handle == nullptr) return Error(LinkerMessage());
  return SharedLibrary(handle, options.keep_loaded);
}

SharedLibrary::~SharedLibrary() {
  if (keep_loaded_) static_cast<void>(handle_.release());
}

Result<void (*)()> SharedLibrary::FindAddress(const char* name) const {
  dlerror();
  void* address = dlsym(handle_.get(), name);
  if (address == nullptr) return Error(LinkerMessage());
  // POSIX makes an object's address and a function's interchangeable for dlsym.
  return reinterpret_cast<void (*)()>(address);
}

}  // namespace velmor
