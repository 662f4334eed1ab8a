// The levels by which entries are routed and filtered, and how they relate to syslog severities.

#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace velmor::logs {

// In rising order. No entry has the level kOff, so as a lower bound it lets nothing pass.
enum class Level : uint8_t { kTrace, kDebug, kInfo, kWarn, kError, kFatal, kOff };

// "Trace" to "Off".
std::string_view LevelName(Level level);

// Reads a level's name in any letter case, or one of "None", "Information" and "Warning".
Result<Level> ParseLevel(std::string_view name);

// The level of an entry of `severity`, which is 0 to 7.
Level SeverityToLevel(uint8_t severity);

uint8_t LevelToSeverity(Level level);

}  // namespace velmor::logs
