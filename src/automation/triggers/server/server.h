// The trigger server: it takes readings over HTTPS and from the bus, hands them to the trigger
// manager, and has the actions of the triggers that fire run by the action manager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "platform/log/manager.h"

namespace velmor::triggers {

// The configuration keys below "trigger".
struct ServerSettings {
  std::string host;
  uint16_t port = 0;
  std::string certificate_file;
  std::string key_file;

  std::string source_folder;  // Holds "events", "timers" and "calendars".
  std::string store_file;     // Empty for no reading store.

  // Actions are requested over the bus, or else over HTTPS from each of these base URLs in turn.
  bool use_bus = true;
  std::vector<std::string> action_servers;
  Duration action_timeout = 5min;  // Of one HTTPS request; zero or less is no limit.

  std::string log_application;  // The name under which the logs manager files the entries.
  std::string log_file;         // "%s" in it stands for the date. Empty for standard output.
  log::Settings log;
};

// Sets up logging and serves until `context` ends or a client asks for "/server/stop". It then
// takes no more readings, commits those it has taken and returns, without waiting for actions that
// still run. Fails, after the same orderly stop, when it cannot start or cannot listen.
Status Serve(const Context& context, const ServerSettings& settings);

}  // namespace velmor::triggers
