// Puts a stream of any length on the disk.

#pragma once

#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace velmor {

// Makes or empties the file and copies `content` into it, without syncing. A failure may leave it
// partly written.
Status SaveStream(std::string_view path, Reader& content);

}  // namespace velmor
