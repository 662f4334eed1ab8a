// A file that exists only in this process's memory, for libraries that take keys and settings by
// path alone.

#pragma once

#include <string>
#include <string_view>

#include "base/handle.h"
#include "base/result.h"

namespace velmor {

class MemoryFile {
 public:
  static Result<MemoryFile> Create(std::string_view content);

  // Opens the file, for this process's user only, as long as the object lives.
  std::string Path() const;

  Status Append(std::string_view content) const;

 private:
  explicit MemoryFile(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  Descriptor descriptor_;
};

}  // namespace velmor
