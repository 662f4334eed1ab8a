/*
 * Copies the keys below "trigger" into the settings of the trigger server and hands them to
 * triggers::Serve, whose status becomes the result. Keys read as a number, flag, list or duration
 * can fail, and the first that does returns before the server is started.
 */
#include "automation/commands/trigger_server/server.h"

#include "automation/triggers/server/server.h"
#include "platform/daemon/layered_settings.h"
#include "platform/installation/services.h"

namespace velmor::commands {

Status ServeTriggers(const Context& context, const Configuration& configuration, RunMode /*mode*/) {
  triggers::ServerSettings settings;
  settings.host = configuration.GetString("trigger.host");
  settings.port = TRY(configuration.Get<uint16_t>("trigger.port"));
  settings.certificate_file = configuration.GetString("trigger.cert");
  settings.key_file = configuration.GetString("trigger.certkey");

  settings.source_folder = configuration.GetString("trigger.source");
  settings.store_file = configuration.GetString("trigger.storedb");

  settings.use_bus = TRY(configuration.Get<bool>("trigger.usemb"));
  settings.action_servers = TRY(configuration.GetList("trigger.action"));
  settings.action_timeout = TRY(configuration.Get<Duration>("trigger.timeoutaction"));

  settings.log_application = installation::kTriggerManager.id;
  // The option "log" is bound as "logfile", because "trigger.log" is the prefix under which the
  // logger settings are read.
  settings.log_file = configuration.GetString("trigger.logfile");
  settings.log = ReadLogSettings(configuration, "trigger.log");
  return triggers::Serve(context, settings);
}

}  // namespace velmor::commands
