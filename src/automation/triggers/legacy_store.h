// Older installations kept their triggers and calendars in a database.

#pragma once

#include "platform/log/log.h"

namespace velmor::triggers {

// If that database exists, copies its records to files in the installation's own trigger folder,
// and renames it. After a failure, which is logged, the next call goes on where this one stopped.
void ConvertLegacyStore(const log::Logger& logger);

}  // namespace velmor::triggers
