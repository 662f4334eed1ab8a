// Whole log files for older clients, as stored or as rows of text, in one JSON document.

#pragma once

#include "services/logs/api/route.h"
#include "services/logs/files/log_folder.h"
#include "services/logs/logging/logger.h"

namespace velmor::logs {

Endpoint LegacyDownloadEndpoint(LogFolder folder, Logger logger);

}  // namespace velmor::logs
