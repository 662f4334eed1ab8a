// The registration database of a device manager: one SQLite file, in which deleting a device's
// record deletes its properties.

#pragma once

#include <string_view>

#include "base/result.h"
#include "base/sqlite/database.h"

namespace velmor::devices {

// Opens or makes the file, with foreign keys enforced and commits that survive a power cut. The
// file, with its log and index, is readable by its owner alone (0600), one that is already there
// too. Fails with "DatabaseURI must be set" for an empty path.
Result<sqlite::Database> OpenRegistrationFile(std::string_view path);

}  // namespace velmor::devices
