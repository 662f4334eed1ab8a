// Whether users log in through the coordinator. The control manager only keeps this flag, in its
// configuration file, for the administration service.

#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "base/result.h"
#include "net/http/router.h"

namespace velmor::control {

// All methods may be called from any thread.
class ExternalAuth {
 public:
  ExternalAuth(std::string config_file, bool in_use)
      : config_file_(std::move(config_file)), in_use_(in_use) {}

  bool InUse() const { return in_use_; }

  // Keeps the file's other members. Fails, changing nothing, when there is no file.
  Status Set(bool in_use);

 private:
  const std::string config_file_;
  std::mutex file_mutex_;
  std::atomic<bool> in_use_;
};

// GET and PUT "/settings/auth".
void AddAuthRoutes(const http::Router& internal, ExternalAuth& auth);

}  // namespace velmor::control
