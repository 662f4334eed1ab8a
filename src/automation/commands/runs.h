// What the commands that run actions take from their section of the configuration.

#pragma once

#include <memory>
#include <string_view>

#include "automation/engine/manager.h"
#include "value/configuration.h"

namespace velmor::commands {

// An engine with every component kind, on the folders and files that `section` names. `bus` must
// outlive it. A failure is logged.
Result<std::unique_ptr<action::Manager>> CreateEngine(const Configuration& configuration,
                                                      std::string_view section,
                                                      const log::Logger& logger, bus::Client& bus);

// The "key=value" entries of the lists "tp" and "tv". Of two with one key, the later counts.
Result<action::RunVariables> ReadRunVariables(const Configuration& configuration,
                                              std::string_view section);

}  // namespace velmor::commands
