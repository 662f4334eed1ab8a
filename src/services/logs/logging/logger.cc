#include "services/logs/logging/logger.h"

namespace velmor::logs {
namespace {

// Without the "s" of the program's name; rules in installed configurations spell it so.
constexpr char kAppLoggerName[] = "VelmorLogManager";

}  // namespace

Logger Logger::ForApp(LogRouter& router) {
  return Logger(router, kAppLoggerName).With(std::string(kSourceProperty), kAppLoggerName);
}

Logger Logger::ForHosting(LogRouter& router, std::string_view part) {
  return {router, fmt::format("Hosting.{}", part)};
}

Logger Logger::With(std::string name, std::string value) const {
  Logger logger = *this;
  logger.properties_.push_back({std::move(name), std::move(value)});
  return logger;
}

void Logger::Debug(std::string message) const {
  Write(Level::kDebug, std::move(message), std::nullopt);
}

void Logger::Info(std::string message, std::optional<velmor::Error> failure) const {
  Write(Level::kInfo, std::move(message), std::move(failure));
}

void Logger::Error(std::string message, std::optional<velmor::Error> failure) const {
  Write(Level::kError, std::move(message), std::move(failure));
}

void Logger::Write(Level level, std::string message, std::optional<velmor::Error> failure) const {
  router_->Write({.time = Time::Now(),
                  .level = level,
                  .logger = name_,
                  .message = std::move(message),
                  .properties = properties_,
                  .failure = std::move(failure)});
}

}  // namespace velmor::logs
