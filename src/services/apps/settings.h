// The settings of the app service: the keys below "server", from options, the environment
// ("FERRODIN_SERVER_PORT"), the file "ferrodin.conf" and the built-in defaults, in that order.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/options/options.h"
#include "platform/daemon/logging.h"
#include "services/apps/manager/manager.h"

namespace velmor::apps {

inline constexpr std::string_view kProgramName = "ferrodin";
inline constexpr std::string_view kConfigVariable = "LOOMIX_FERRODIN_CONFIG";

struct Settings {
  std::string port;  // Of the admin API.
  std::string certificate_file;
  std::string certificate_key_file;
  ManagerSettings manager;
  LoggingOptions logging;
};

// The options of the command "server", with the built-in defaults.
std::vector<Option> ServerOptions();

// A configuration file that cannot be read, or a value that does not parse, is told of on standard
// output and done without.
Settings LoadSettings(const Arguments& arguments);

}  // namespace velmor::apps
