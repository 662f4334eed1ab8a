// What a zip archive says about one of its members.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/time.h"

namespace velmor::archive {

struct ZipEntry {
  // Its path in the archive. In a foreign archive it may lead anywhere: see ExtractZip().
  std::string name;
  bool is_folder = false;
  mode_t mode = kFileMode;  // The permission bits.
  Time modified = Time::Now();
  // The size of its content, as the archive states it: a foreign archive may lie.
  std::optional<uint64_t> size;
  // When writing: the entry carries its name alone, without a time or attributes, so that the
  // same names and contents always give the same archive. `modified` and `mode` are then unused.
  bool name_only = false;
};

}  // namespace velmor::archive
