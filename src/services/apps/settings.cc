/*
 * Turns the configuration layers into the one Settings value that the app service runs on.
 * ServerOptions declares the command-line options with their defaults as text; LoadSettings binds
 * them under "server", reads the configuration file and then copies the merged values into the
 * struct. Text values are copied as they are, while the action timeout and the body limit are
 * parsed through ValueOr, so that a malformed one falls back to its built-in default instead of
 * stopping the start.
 */
#include "services/apps/settings.h"

#include <cstdio>

#include "platform/daemon/layered_settings.h"
#include "platform/installation/paths.h"
#include "platform/installation/services.h"
#include "value/configuration.h"

namespace velmor::apps {
namespace {

using installation::kActionManager;
using installation::kAppService;

// 1048576. It serves twice: as the text default of "maxbodysize" and as the fallback when the
// configured value does not parse.
constexpr int64_t kDefaultMaxBodySize = 1 << 20;
// The same length as the "5m0s" that ServerOptions gives for "timeoutaction"; the two are written
// separately, so a change to one needs the other changed too.
constexpr Duration kDefaultActionTimeout = 300s;

// The port listed for the user-service endpoint of the app service, or 29443 when that service
// lists none.
std::string UserServicesPort() {
  return std::to_string(kAppService.ExtraPort(installation::kUserServicesEndpoint).value_or(29443));
}

// Reads `key` as a T. A failed read is reported and answered with `fallback`, so the caller gets a
// usable value either way.
template <typename T>
T ValueOr(const Configuration& configuration, std::string_view key, T fallback) {
  Result<T> value = configuration.Get<T>(key);
  if (!value) {
    fmt::print("failed to read configuration: {}\n", value.error());
    // Standard output may be buffered when it is not a terminal; flushing makes the message appear
    // at once.
    std::fflush(stdout);
    return fallback;
  }
  return *value;
}

}  // namespace

// Defaults are texts whatever the option's type, hence the std::to_string calls around ports and
// sizes.
std::vector<Option> ServerOptions() {
  const auto data = [](std::string_view path) { return installation::DataPath(path); };
  return {
      {"port", Option::kPort, "listen port", std::to_string(kAppService.Port()), 'p'},
      {"cert", Option::kText, "listen cert file", installation::CertificateFile()},
      {"certkey", Option::kText, "listen cert key file", installation::CertificateKeyFile()},
      {"actionport", Option::kPort, "Action Manager port", std::to_string(kActionManager.Port())},
      {"actionhost", Option::kText, "Action Manager host",
       installation::AutomationListenHost(kActionManager)},
      {"servicename", Option::kText, "service name", ""},
      {"serviceport", Option::kPort, "service port", UserServicesPort()},
      {"servicecert", Option::kText, "service cert file", ""},
      {"servicertkey", Option::kText, "service cert key file", ""},
      {"service", Option::kText, "services folder", data("ferrodin/data/services")},
      {"token", Option::kText, "tokens folder", data("ferrodin/data/tokens")},
      {"storedb", Option::kText, "store database file path", installation::ReadingStoreFile()},
      {"idmap", Option::kText, "idmap file", installation::IdMapFile()},
      {"maxbodysize", Option::kInteger, "max body size", std::to_string(kDefaultMaxBodySize)},
      {"timeoutaction", Option::kDuration, "timeout for action", "5m0s"},
      {"log", Option::kText, "log file path", installation::LogFilePattern(kProgramName)},
      {.name = "debug", .type = Option::kFlag, .help = "debug", .hidden = true},
  };
}

Settings LoadSettings(const Arguments& arguments) {
  Configuration configuration({.format = Configuration::Format::kYaml,
                               .environment_prefix = "FERRODIN",
                               .file_name = std::string(kProgramName) + ".conf"});
  // The pairs rename options to configuration keys: the value of "servicertkey" is read below as
  // "server.servicecertkey". Renaming "log" to "logfile" keeps the file path apart from
  // "server.log", under which the log settings are read.
  configuration.BindOptions("server", ServerOptions(), arguments,
                            {{"servicertkey", "servicecertkey"},
                             {"service", "servicefolder"},
                             {"token", "tokenfolder"},
                             {"log", "logfile"}});
  ReadConfigurationFile(configuration, arguments);

  // Prefixes the section, so text("port") reads "server.port". Renamed options must be asked for
  // by their configuration key, not by the option's name.
  const auto text = [&configuration](std::string_view key) {
    return configuration.GetString(fmt::format("server.{}", key));
  };
  return {
      .port = text("port"),
      .certificate_file = text("cert"),
      .certificate_key_file = text("certkey"),
      .manager = {.service_name = text("servicename"),
                  .service_port = text("serviceport"),
                  .service_certificate_file = text("servicecert"),
                  .service_key_file = text("servicecertkey"),
                  .service_folder = text("servicefolder"),
                  .token_folder = text("tokenfolder"),
                  .action_manager = {.host = text("actionhost"),
                                     .port = text("actionport"),
                                     .certificate_file = installation::CertificateFile(),
                                     .timeout = ValueOr(configuration, "server.timeoutaction",
                                                        kDefaultActionTimeout)},
                  .store_file = text("storedb"),
                  .id_map_file = text("idmap"),
                  .max_body_size =
                      ValueOr(configuration, "server.maxbodysize", kDefaultMaxBodySize)},
      .logging = {.application = std::string(kAppService.id),
                  .category = std::string(kProgramName),
                  .file = text("logfile"),
                  .file_appender = "serverAppender",
                  .logs_manager_appender = "serverAppenderWLM",
                  .settings = ReadLogSettings(configuration, "server.log")},
  };
}

}  // namespace velmor::apps
