/*
 * Turns the command line, the environment and the configuration file into Settings.
 * ServerOptions() works out the defaults when it is called; LoadSettings() binds the options below
 * "server", reads the file and only then picks the values by key. An option's name and the key it
 * is read by must therefore agree, directly or through the renames given to BindOptions().
 */
#include "devices/mqtt/settings.h"

#include "base/environment.h"
#include "platform/daemon/layered_settings.h"
#include "platform/installation/paths.h"
#include "platform/installation/services.h"
#include "value/configuration.h"

namespace velmor::mqtt_manager {
namespace {

using installation::kMqttManager;
using installation::kTriggerManager;

// A variable that is set but empty counts as unset. The result is only an option's default, so a
// host in the configuration file wins over it, although it may come from the environment.
std::string HostOf(const installation::Service& service, std::string_view variable) {
  const std::string host = GetEnvironment(variable);
  return host.empty() ? service.Host() : host;
}

// By default the four tables share one database file and differ only in the name in brackets:
// "Topics" gives "sqlite3(Topics)/" followed by the path.
std::string DefaultDsn(std::string_view table) {
  return fmt::format("sqlite3({})/{}", table, installation::DataPath("sandrow/db/mqttsettings.db"));
}

}  // namespace

std::vector<Option> ServerOptions() {
  return {
      {"host", Option::kText, "listen host", HostOf(kMqttManager, "VELMOR_MQTT_MANAGER_PORT_ADDR"),
       'h'},
      {"port", Option::kPort, "listen port", std::to_string(kMqttManager.Port()), 'p'},
      {"cert", Option::kText, "listen cert file", installation::CertificateFile()},
      {"certkey", Option::kText, "listen cert key file", installation::CertificateKeyFile()},
      {"tport", Option::kPort, "Trigger Manager port", std::to_string(kTriggerManager.Port())},
      {"thost", Option::kText, "Trigger Manager host",
       HostOf(kTriggerManager, "VELMOR_TRIGGER_MANAGER_ADDR")},
      {"brokerdsn", Option::kText, "brokers DSN", DefaultDsn("Brokers")},
      {"topicdsn", Option::kText, "topics DSN", DefaultDsn("Topics")},
      {"certdsn", Option::kText, "certficates DSN", DefaultDsn("Certificates")},
      {"vddsn", Option::kText, "virtual devices DSN", DefaultDsn("Vdevices")},
      {"webhookdsn", Option::kText, "webhook database DSN",
       installation::DataPath("sandrow/db/webhook.db")},
      {"key", Option::kText, "key file path", installation::ConfigPath("cert/loomixkey")},
      {"log", Option::kText, "action log file path", installation::LogFilePattern(kProgramName)},
      {.name = "debug", .type = Option::kFlag, .help = "debug", .hidden = true},
  };
}

Settings LoadSettings(const Arguments& arguments) {
  Configuration configuration({.format = Configuration::Format::kYaml,
                               .environment_prefix = "SANDROW",
                               .file_name = "sandrow.conf"});
  // The pairs rename options: `tport` is kept as "server.trigger.port", so it is read below with
  // text("trigger.port"), not text("tport").
  configuration.BindOptions(
      "server", ServerOptions(), arguments,
      {{"tport", "trigger.port"}, {"thost", "trigger.host"}, {"log", "logfile"}});
  ReadConfigurationFile(configuration, arguments);

  const auto text = [&configuration](const std::string& key) {
    return configuration.GetString("server." + key);
  };
  // Designated initializers must follow the order in which Settings declares its fields, or this
  // does not compile.
  return {
      .host = text("host"),
      .port = text("port"),
      .certificate_file = text("cert"),
      .certificate_key_file = text("certkey"),
      .trigger_host = text("trigger.host"),
      .trigger_port = text("trigger.port"),
      .tables = {.brokers = text("brokerdsn"),
                 .topics = text("topicdsn"),
                 .certificates = text("certdsn"),
                 .virtual_devices = text("vddsn")},
      .webhook_database = text("webhookdsn"),
      .key_file = text("key"),
      .logging = {.application = std::string(kMqttManager.id),
                  .category = std::string(kProgramName),
                  .file = text("logfile"),
                  .file_appender = "serverAppender",
                  .logs_manager_appender = "serverAppenderwlm",
                  .settings = ReadLogSettings(configuration, "server.log")},
  };
}

}  // namespace velmor::mqtt_manager
