/*
 * Turns one section of the configuration into what an action run needs: the engine itself, and the
 * trigger properties and values handed to a run. Both public functions take the section's name and
 * put it before each key, so the same code serves any command whose options include those names.
 */
#include "automation/commands/runs.h"

#include "automation/commands/options.h"
#include "automation/components/registration.h"
#include "base/text.h"
#include "platform/log/logged.h"

namespace velmor::commands {
namespace {

// An empty list gives empty properties. The first entry without "=" ends the reading with an error
// that names the list and the entry, so no partial set is returned.
Result<action::Properties> ReadPairs(const Configuration& configuration, std::string_view section,
                                     std::string_view name) {
  const TextList entries = TRY(configuration.GetList(fmt::format("{}.{}", section, name)));
  action::Properties pairs;
  for (const std::string& entry : entries) {
    const Halves pair = Cut(entry, "=");
    if (!pair.found) return Errorf("invalid format {}: {}", name, Quote(entry));
    pairs.Set(pair.before, pair.after);
  }
  return pairs;
}

}  // namespace

Result<std::unique_ptr<action::Manager>> CreateEngine(const Configuration& configuration,
                                                      std::string_view section,
                                                      const log::Logger& logger, bus::Client& bus) {
  // With the section "direct", the name "source" reads the key "direct.source".
  const auto setting = [&](std::string_view name) {
    return configuration.GetString(fmt::format("{}.{}", section, name));
  };
  action::ManagerOptions options;
  options.logger = logger;
  options.version = configuration.GetString(kVersionKey);
  options.bus = &bus;
  options.action_folder = setting("source");
  // A run from the command line reads the actions of the folder that its user names.
  options.follow_action_links = section == "direct";
  options.app_folder = setting("app");
  options.base_folder = setting("base");
  options.data_folder = setting("data");
  options.plugin_folder = setting("plugin");
  options.id_map_file = setting("idmap");
  options.proxy_file = setting("proxy");
  options.hub_settings_file = setting("wcm");
  options.action_extension = setting("sourceext");
  options.app_extension = setting("sourceappext");
  options.base_extension = setting("baseext");

  // LoadPackage needs the options before they are moved into Create. If either step fails, control
  // reaches the last line and the caller gets one general error; the details of a package failure
  // go to the log alone.
  if (const Status loaded = action::LoadPackage(options); !loaded) {
    logger.Error("{}", loaded.error());
  } else if (auto engine = action::Manager::Create(std::move(options))) {
    return engine;
  }
  return log::Logged(logger, Error("failed to create ActionManager"));
}

Result<action::RunVariables> ReadRunVariables(const Configuration& configuration,
                                              std::string_view section) {
  action::RunVariables variables;
  variables.trigger_properties = TRY(ReadPairs(configuration, section, "tp"));
  variables.trigger_values = TRY(ReadPairs(configuration, section, "tv"));
  return variables;
}

}  // namespace velmor::commands
