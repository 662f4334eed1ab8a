#include "services/logs/syslog/level.h"

#include <array>

#include "base/text.h"

namespace velmor::logs {
namespace {

struct NamedLevel {
  std::string_view name;
  Level level;
};

// The levels in their order, then the aliases.
constexpr NamedLevel kNames[] = {
    {"Trace", Level::kTrace},  {"Debug", Level::kDebug}, {"Info", Level::kInfo},
    {"Warn", Level::kWarn},    {"Error", Level::kError}, {"Fatal", Level::kFatal},
    {"Off", Level::kOff},      {"None", Level::kOff},    {"Information", Level::kInfo},
    {"Warning", Level::kWarn},
};

}  // namespace

std::string_view LevelName(Level level) { return kNames[static_cast<size_t>(level)].name; }

Result<Level> ParseLevel(std::string_view name) {
  for (const NamedLevel& known : kNames) {
    if (EqualsIgnoreCase(known.name, name)) return known.level;
  }
  return Errorf("Unknown log level: {} (Parameter 'levelName')", name);
}

Level SeverityToLevel(uint8_t severity) {
  // "Alert" (1) ranks below "critical" (2); clients' filters rely on that.
  constexpr std::array kLevels = {Level::kFatal, Level::kError, Level::kFatal, Level::kError,
                                  Level::kWarn,  Level::kWarn,  Level::kInfo,  Level::kDebug};
  return kLevels[severity % kLevels.size()];
}

uint8_t LevelToSeverity(Level level) {
  constexpr uint8_t kSeverities[] = {7, 7, 6, 4, 3, 0, 0};
  return kSeverities[static_cast<size_t>(level)];
}

}  // namespace velmor::logs
