// The camera database of the video manager: one SQLite file with the bindings of cameras to data
// kinds, the settings stored for each camera with their properties, and the cameras that users
// added by hand. Opening it brings older files to the current schema with their rows.

#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/sqlite/database.h"

namespace velmor::video {

inline constexpr std::string_view kVirtualCameraTable = "virtual_cameras";
inline constexpr int64_t kCameraSchemaVersion = 4;

// The kind that cameras bound before data kinds existed were given: its readings are the paths of
// the saved pictures.
inline constexpr std::string_view kCameraDataKindId = "0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3";

// Opens or makes the file, with foreign keys enforced, and migrates it. Fails with "unable to
// connect to database: ..." or "unable to up migrate database: ...", and makes the folder. A file
// of a newer schema is refused: this program cannot step it down.
Result<sqlite::Database> OpenCameraDatabase(std::string_view path);

}  // namespace velmor::video
