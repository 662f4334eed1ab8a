/*
 * Backs a file with an anonymous memfd and does the rest, setting its mode and writing, through
 * the path of its open descriptor under /proc.
 */
#include "base/memory_file.h"

#include <sys/mman.h>

#include <cerrno>

#include "base/file.h"

namespace velmor {

Result<MemoryFile> MemoryFile::Create(std::string_view content) {
  Descriptor descriptor(memfd_create("velmor", MFD_CLOEXEC));
  if (!descriptor) return SystemError("memfd_create", errno);

  MemoryFile file(std::move(descriptor));
  // Set while the file is still empty.
  TRY(SetMode(file.Path(), kPrivateFileMode));
  TRY(file.Append(content));
  return file;
}

std::string MemoryFile::Path() const { return fmt::format("/proc/self/fd/{}", descriptor_.Get()); }

Status MemoryFile::Append(std::string_view content) const {
  return TRY(File::Append(Path())).Write(content);
}

}  // namespace velmor
