/*
 * Builds the option lists of the commands and loads the configuration in which they are bound.
 * Small functions make groups of options, Joined strings them together for each command, and the
 * table kSections ties a command's name to the function that makes its list. OptionsOf looks up
 * one list there, while LoadConfiguration walks the whole table, so the keys of every section
 * exist whichever command runs. Most defaults that are paths, hosts or ports come from the
 * installation functions, and are worked out when a list is built.
 */
#include "automation/commands/options.h"

#include "platform/daemon/layered_settings.h"
#include "platform/installation/paths.h"
#include "platform/installation/services.h"
#include "platform/installation/version.h"

namespace velmor::commands {
namespace {

using Options = std::vector<Option>;

// Keeps the order of the groups and of the options within them. Names are not compared, so two
// groups with one option name would both end up in the list.
Options Joined(std::initializer_list<Options> groups) {
  Options options;
  for (const Options& group : groups) options.insert(options.end(), group.begin(), group.end());
  return options;
}

Option DebugOption() {
  return {.name = "debug", .type = Option::kFlag, .help = "debug", .hidden = true};
}

// Shared by the two servers. The service supplies the default host and port, while both servers
// default to the same certificate and key files.
Options ListenOptions(const installation::Service& service, std::string key_help) {
  return {
      {"host", Option::kText, "listen host", installation::AutomationListenHost(service), 'h'},
      {"port", Option::kPort, "listen port", std::to_string(service.Port()), 'p'},
      {"cert", Option::kText, "listen cert file", installation::CertificateFile()},
      {"certkey", Option::kText, std::move(key_help), installation::CertificateKeyFile()},
  };
}

Options EngineOptions() {
  return {
      {"source", Option::kText, "action source folder", installation::ActionSourceFolder()},
      {"app", Option::kText, "app folder", installation::AppSourceFolder()},
      {"base", Option::kText, "action base property folder", installation::ActionBaseFolder()},
      {"data", Option::kText, "action data folder", installation::ActionDataFolder()},
      {"plugin", Option::kText, "action plugin folder", installation::ActionPluginFolder()},
      {"idmap", Option::kText, "idmap file name", installation::IdMapFile()},
      {"proxy", Option::kText, "proxy file name", installation::ProxyFile()},
      {"wcm", Option::kText, "wcm.config file name", installation::HubSettingsFile()},
      {"sourceext", Option::kText, "action source extension", "acs"},
      {"sourceappext", Option::kText, "action source app extension", "app"},
      {"baseext", Option::kText, "action bases extension", "basp"},
  };
}

Options RunOptions() {
  return {
      {"payload", Option::kText, "payload"},
      {"tp", Option::kList, "trigger property"},
      {"tv", Option::kList, "trigger variable"},
  };
}

// The option "log" here ends up under the key "action.logfile", through the renaming in
// LoadConfiguration.
Options ActionOptions() {
  const Options own = {
      {"log", Option::kText, "action log file path", installation::LogFilePattern("doverin")},
      DebugOption(),
  };
  return Joined(
      {ListenOptions(installation::kActionManager, "listen cert key file"), EngineOptions(), own});
}

Options TriggerOptions() {
  const Options own = {
      {"source", Option::kText, "trigger source folder", installation::TriggerSourceFolder()},
      {"storedb", Option::kText, "sensordata database file path", installation::ReadingStoreFile()},
      {"action", Option::kList, "action servers", installation::kActionManager.Url()},
      {"usemb", Option::kFlag, "use MessageBroker calling action", "true"},
      {"timeoutaction", Option::kDuration, "timeout for action", "5m"},
      {"log", Option::kText, "log file path", installation::LogFilePattern("kindrel")},
      DebugOption(),
  };
  return Joined({ListenOptions(installation::kTriggerManager, "listen cert key file path"), own});
}

Options ClientOptions() {
  // The short names belong to one command's list: 'p' means the physical device here but the port
  // in ListenOptions, which works because this list does not join that one.
  const Options own = {
      {"areaid", Option::kText, "datareadings AreaId", "1", 'a'},
      {"layerid", Option::kText, "datareadings LayerId", "1", 'l'},
      {"kindid", Option::kText, "datareadings KindId", "1", 'k'},
      {"physicaldeviceid", Option::kText, "datareadings PhysicalDeviceId", "1", 'p'},
      {"virtualdeviceid", Option::kText, "datareadings VirtualDeviceId", "1", 'v'},
      {"dataid", Option::kText, "datareadings DataId", "1", 'd'},
      {"datatype", Option::kText, "datareadings DataType", "", 't'},
      DebugOption(),
  };
  return Joined({RunOptions(), own});
}

// A direct run needs no installation, and uses nothing of one unless it is told to.
Options DirectOptions() {
  // Names and help stay those of the command "action"; just the defaults go, the extensions such
  // as "acs" included.
  Options engine = EngineOptions();
  for (Option& option : engine) option.fallback.clear();
  const Options own = {
      {"nooutput", Option::kFlag, "no output to console last payload"},
      DebugOption(),
  };
  return Joined({RunOptions(), engine, own});
}

Options SystemOptions() { return {{"prettyprint", Option::kFlag, "pretty print"}}; }

// Holds a function and not a finished list, so the table can be constexpr and the defaults are
// worked out when asked for.
struct Section {
  std::string_view command;
  Options (*options)();
};

constexpr Section kSections[] = {
    {"action", ActionOptions}, {"trigger", TriggerOptions}, {"client", ClientOptions},
    {"direct", DirectOptions}, {"system", SystemOptions},
};

}  // namespace

// The name must match exactly; the first match in the table counts.
Options OptionsOf(std::string_view command) {
  for (const Section& section : kSections) {
    if (section.command == command) return section.options();
  }
  return {};
}

Configuration LoadConfiguration(std::string_view service, std::string_view command,
                                const Arguments& arguments) {
  // A service "doverin" gives the file name "doverin.conf". The file is read last, after the keys
  // of all sections are bound.
  Configuration configuration({.environment_prefix = "FWK",
                               .empty_variables_count = true,
                               .file_name = fmt::format("{}.conf", service)});
  configuration.Set(kVersionKey, installation::BuildVersion());
  // Only the section of the running command sees the command line. Sections share option names:
  // with "trigger" running, a port given there belongs to "trigger.port", and "action.port" is
  // bound with empty arguments.
  for (const Section& section : kSections) {
    // The key "log" is taken: the settings of the loggers lie below it.
    configuration.BindOptions(section.command, section.options(),
                              section.command == command ? arguments : Arguments(),
                              {{"log", "logfile"}});
  }
  ReadConfigurationFile(configuration, arguments);
  return configuration;
}

}  // namespace velmor::commands
