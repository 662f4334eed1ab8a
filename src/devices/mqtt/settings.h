// The settings of the MQTT manager: the keys below "server", from options, the environment, the
// file and the built-in defaults, in that order.

#pragma once

#include <string>
#include <vector>

#include "base/options/options.h"
#include "devices/mqtt/records/tables.h"
#include "platform/daemon/logging.h"

namespace velmor::mqtt_manager {

inline constexpr std::string_view kProgramName = "sandrow";

struct Settings {
  std::string host;
  std::string port;  // Unless it begins with a digit, the path of a unix socket.
  std::string certificate_file;
  std::string certificate_key_file;

  std::string trigger_host;
  std::string trigger_port;  // May be a socket too.

  TableDsns tables;
  std::string webhook_database;
  std::string key_file;
  LoggingOptions logging;
};

// The options of the command "server", with the built-in defaults.
std::vector<Option> ServerOptions();

// A configuration file that cannot be read is told of on standard output, and done without.
Settings LoadSettings(const Arguments& arguments);

}  // namespace velmor::mqtt_manager
