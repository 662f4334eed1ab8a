/*
 * Turns notices into log lines and passes them to the added listeners. Add takes the lock
 * exclusively and Notify shares it, so notices may overlap, but an addition waits until the
 * running listeners have returned.
 */
#include "platform/bus/notices.h"

#include <mutex>

namespace velmor::bus {

Listener LoggerListener(log::Logger logger) {
  return [logger = std::move(logger)](Severity severity, const std::string& text) {
    switch (severity) {
      case Severity::kInfo:
        return logger.Info("{}", text);
      case Severity::kWarning:
        return logger.Warn("{}", text);
      case Severity::kError:
        return logger.Error("{}", text);
    }
  };
}

void Listeners::Add(Listener listener) {
  const std::lock_guard lock(mutex_);
  if (listener) listeners_.push_back(std::move(listener));
}

void Listeners::Notify(Severity severity, const std::string& text) const {
  const std::shared_lock lock(mutex_);
  for (const Listener& listener : listeners_) listener(severity, text);
}

}  // namespace velmor::bus
