// Puts a stream of any length on the disk.

#pragma once

#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace velmor {

// Makes or empties the file and copies `content` into it, without syncing, charged to the disk's
// room (base/disk_room.h). A failure removes the file.
Status SaveStream(std::string_view path, Reader& content);

}  // namespace velmor
