// How a client or a broker reports connections, registrations and the failures that no caller sees.

#pragma once

#include <functional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace velmor::bus {

enum class Severity { kInfo, kWarning, kError };

// May be called from several threads at once, and must not add a listener.
using Listener = std::function<void(Severity severity, const std::string& text)>;

// Writes each notice to `logger`.
Listener LoggerListener(log::Logger logger);

class Listeners {
 public:
  // An empty function is not added.
  void Add(Listener listener);

  // Calls the listeners in the order of their addition.
  void Notify(Severity severity, const std::string& text) const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace velmor::bus
