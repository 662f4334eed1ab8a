// One page of a logger's entries, filtered, with the token of the next page.

#pragma once

#include "services/logs/api/route.h"
#include "services/logs/files/log_folder.h"
#include "services/logs/logging/logger.h"

namespace velmor::logs {

Endpoint PagingEndpoint(LogFolder folder, Logger logger);

}  // namespace velmor::logs
