// The log files themselves: their list, and a ZIP archive of those that pass a filter.

#pragma once

#include "services/logs/api/route.h"
#include "services/logs/files/log_folder.h"
#include "services/logs/logging/logger.h"

namespace velmor::logs {

Endpoint FileListEndpoint(LogFolder folder);

// The archive is made while it is sent.
Endpoint DownloadEndpoint(LogFolder folder, Logger logger);

}  // namespace velmor::logs
