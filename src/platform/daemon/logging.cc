#include "platform/daemon/logging.h"

#include "base/text.h"
#include "platform/installation/services.h"
#include "platform/installation/version.h"
#include "platform/log/syslog_appender.h"

namespace velmor {

Result<log::Logger> SetUpLogging(const LoggingOptions& options) {
  const log::SyslogOrigin origin =
      TRY(log::SyslogOrigin::OfThisProcess(options.application, installation::BuildVersion()),
          "failed to initialize VelmorLogsManager for {}", options.application);

  log::Manager manager;
  manager.AddAppender(options.logs_manager_appender,
                      TRY(log::NewSyslogAppender(installation::kLogsManager.Address(), origin,
                                                 log::Delivery::kGathered),
                          "failed to construct WLM appender"));
  if (!options.file.empty()) {
    manager.AddAppender(options.file_appender, Contains(options.file, "%s")
                                                   ? log::NewDatedFileAppender(options.file)
                                                   : log::NewFileAppender(options.file));
  }
  manager.SetRootLogger(options.level, {options.file.empty() ? "stdout" : options.file_appender,
                                        options.logs_manager_appender});
  manager.Configure(options.settings).Ignore();  // A daemon starts even with faulty log settings.

  const log::Logger logger = manager.NewLogger(options.category);
  log::SetProcessLogger(logger);
  return logger;
}

}  // namespace velmor
