// A run of one day's entries for older clients, streamed as they are found.

#pragma once

#include "services/logs/api/route.h"
#include "services/logs/files/log_folder.h"
#include "services/logs/logging/logger.h"

namespace velmor::logs {

Endpoint LegacyLinesEndpoint(LogFolder folder, Logger logger);

}  // namespace velmor::logs
