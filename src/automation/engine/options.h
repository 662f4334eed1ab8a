// How an engine is set up.

#pragma once

#include <functional>
#include <string>

#include "automation/engine/contract/component.h"
#include "platform/log/log.h"
#include "value/expression/expression.h"

namespace velmor::bus {
class Client;
}

namespace velmor::action {

struct ManagerOptions {
  // The secret behind an encrypted text.
  Result<std::string> Decrypt(std::string_view encrypted) const;

  Registry registry;
  expression::Language language;
  // Gives the specification document of the kinds in `registry`.
  std::function<Result<std::string>()> specification;

  log::Logger logger;
  std::string key;             // Of encrypted properties; when empty, the platform key.
  std::string version;         // The build's.
  bus::Client* bus = nullptr;  // May be null; must outlive the engine.

  std::string action_folder;
  std::string app_folder;  // Holds a folder for each app; when empty there are no apps.
  std::string base_folder;
  std::string data_folder;
  std::string plugin_folder;
  // Whether `action_folder` is one that a user names on the command line, where a link is followed
  // as the shell would follow it. The daemons' folders, which other programs write, follow none.
  bool follow_action_links = false;

  // Any of these files may be left unnamed.
  std::string id_map_file;
  std::string proxy_file;
  std::string hub_settings_file;

  // Without the dot.
  std::string action_extension = "acs";
  std::string app_extension = "app";
  std::string base_extension = "basp";
};

}  // namespace velmor::action
