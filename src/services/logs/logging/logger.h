// How the logs manager reports its own doings.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/logs/logging/log_router.h"

namespace velmor::logs {

// A cheap handle for any thread; the router must outlive it.
class Logger {
 public:
  // The logger of the service's own work. Its entries carry its name as their source.
  static Logger ForApp(LogRouter& router);

  // A logger of the HTTP server and the process around it: "Hosting." and `part`.
  static Logger ForHosting(LogRouter& router, std::string_view part);

  // The same logger, whose entries also carry a property.
  Logger With(std::string name, std::string value) const;

  void Debug(std::string message) const;
  void Info(std::string message, std::optional<velmor::Error> failure = std::nullopt) const;
  void Error(std::string message, std::optional<velmor::Error> failure = std::nullopt) const;

 private:
  Logger(LogRouter& router, std::string name) : router_(&router), name_(std::move(name)) {}

  void Write(Level level, std::string message, std::optional<velmor::Error> failure) const;

  LogRouter* router_;
  std::string name_;
  std::vector<Parameter> properties_;
};

}  // namespace velmor::logs
