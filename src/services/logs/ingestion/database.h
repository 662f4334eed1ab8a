// The SQLite database of the logs manager. Installations are expected to have it, but entries are
// kept in the log files alone: nothing here writes or reads its table.

#pragma once

#include "base/result.h"
#include "services/logs/settings/server_options.h"

namespace velmor::logs {

// Makes the file, the table and its indexes as far as they are missing.
Status InitializeDatabase(const ServerConfigOptions& options);

}  // namespace velmor::logs
