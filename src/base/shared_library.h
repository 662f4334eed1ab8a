// Libraries that a program opens while it runs, for engines that a machine may lack: a program
// that cannot open one goes on, and only the work that needs it fails.
//
//   const SharedLibrary library = TRY(SharedLibrary::Open(path));
//   auto* version = TRY(library.Find<const char*()>("LibraryVersion"));
//   TRY(library.Bind("LibraryFree", functions.free));

#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace velmor {

class SharedLibrary {
 public:
  struct Options {
    // Binds the library's own references to its own symbols first, for a library that brings
    // other versions of what the program links.
    bool deep_bind = false;
    // Leaves the library loaded when this object goes, for a library whose threads or exit
    // handlers outlive its use.
    bool keep_loaded = false;
  };

  // Opens the file at `path`, or the library of that name where the dynamic linker looks for
  // libraries when `path` has no slash. All of its symbols are bound at once and stay private
  // to it. Fails with the dynamic linker's message.
  static Result<SharedLibrary> Open(const std::string& path, Options options);
  static Result<SharedLibrary> Open(const std::string& path) { return Open(path, {}); }

  SharedLibrary(SharedLibrary&&) noexcept = default;
  SharedLibrary& operator=(SharedLibrary&&) noexcept = default;
  ~SharedLibrary();

  // The function that the library exports under `name`, declared as `Function`, which the
  // caller must get right. Fails when the library has no such symbol.
  template <typename Function>
  Result<Function*> Find(const char* name) const {
    return reinterpret_cast<Function*>(TRY(FindAddress(name)));
  }

  // Sets `function` to what Find() gives for its own type. Fails as Find() does.
  template <typename Function>
  Status Bind(const char* name, Function*& function) const {
    function = TRY(Find<Function>(name));
    return {};
  }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };

  SharedLibrary(void* handle, bool keep_loaded) : handle_(handle), keep_loaded_(keep_loaded) {}
  Result<void (*)()> FindAddress(const char* name) const;

  std::unique_ptr<void, Closer> handle_;
  bool keep_loaded_ = false;
};

}  // namespace velmor
