// For a failure that goes both to the log and to the caller.

#pragma once

#include "base/result.h"
#include "platform/log/log.h"

namespace velmor::log {

// Gives `error` back, after logging it.
inline velmor::Error Logged(const Logger& logger, velmor::Error error) {
  logger.Error("{}", error);
  return error;
}

// Gives `outcome` back, after logging it if it is a failure.
template <typename T>
Result<T> Logged(const Logger& logger, Result<T> outcome) {
  if (!outcome) logger.Error("{}", outcome.error());
  return outcome;
}

}  // namespace velmor::log
