// What the daemons with sub-commands and a layered configuration do alike before a command runs.

#pragma once

#include <string_view>

#include "base/options/options.h"
#include "platform/log/manager.h"
#include "value/configuration.h"

namespace velmor {

// The option "--config" of the root command. Its default is the file that the environment variable
// `variable` names, else /etc/loomix/PROGRAM/conf/PROGRAM.conf, whichever exists.
Option ConfigOption(std::string_view program, std::string_view variable);

// Reads the file that this option names, or looks for one. A failure is told on standard output,
// and the program goes on with the other layers.
void ReadConfigurationFile(Configuration& configuration, const Arguments& arguments);

// The lists "appenders" and "loggers" below the key `base`, each followed by its single "appender"
// or "logger". A text in place of a list is a list of its words.
log::Settings ReadLogSettings(const Configuration& configuration, std::string_view base);

}  // namespace velmor
