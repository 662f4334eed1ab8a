/*
 * Builds the table that joins each method and path of the management API to an operation name and
 * an endpoint. The log folders, the logger and the test sender are created once and handed to the
 * endpoints that need them. The small endpoints for settings, reloading and reserved routes are
 * defined here; the others come from their own modules.
 */
#include "services/logs/routes.h"

#include "services/logs/api/replies.h"
#include "services/logs/downloads/endpoints.h"
#include "services/logs/health/health.h"
#include "services/logs/health/test_log.h"
#include "services/logs/legacy/download.h"
#include "services/logs/legacy/lines.h"
#include "services/logs/paging/endpoint.h"

namespace velmor::logs {
namespace {

// The handler keeps its own copy of the settings, so the reply shows them as they were when the
// routes were made.
Endpoint SettingsEndpoint(const LogsManagerSettings& settings) {
  return {{{http::kOk, kJsonType}}, [settings](http::Request&) { return JsonReply(settings); }};
}

// A failed reload is answered here with a problem reply rather than returned as an error, so the
// reason reaches both the log and the client.
http::Response HandleConfigReload(LogRouter& log_router) {
  const Logger logger = Logger::ForApp(log_router);
  logger.Info("Reloading Configuration");

  if (const Status reloaded = log_router.ReloadConfiguration(); !reloaded) {
    const std::string& reason = reloaded.error().Text();
    logger.Error("Failed to reload configuration: " + reason);
    return ProblemReply(http::kInternalServerError,
                        "An unknown error occurred while handling the reload request: " + reason);
  }
  logger.Info("Successfully reloaded the Configuration");
  return http::EmptyResponse();
}

Endpoint ReloadEndpoint(LogRouter& log_router) {
  // The router is captured by reference, so a request reloads the running router and not a copy.
  return {{{http::kOk}, {http::kInternalServerError, kProblemType}},
          [&log_router](http::Request&) { return HandleConfigReload(log_router); }};
}

// For the routes that the API reserves: they always fail, and change nothing.
Endpoint ReservedEndpoint() {
  return {{{http::kInternalServerError}},
          [](http::Request&) { return Error("The method or operation is not implemented."); }};
}

}  // namespace

// The order of the rows matters: if "/api/v1/logs/{logger}" stood before "/api/v1/logs/download",
// a GET for the download would be taken as paging for a logger named "download".
std::vector<Route> MakeRoutes(const ServerConfigOptions& options, LogRouter& log_router,
                              const Time& start_time) {
  const Logger logger = Logger::ForApp(log_router);
  const LogFolder folder(options.LogFolder(), logger);
  // Made without a logger, and used by the paging route alone; the other reading routes share
  // `folder`.
  const LogFolder silent_folder(options.LogFolder());
  const TestSyslogger tester(options, log_router);
  const LogsManagerSettings& settings = log_router.Settings().log_manager_settings;

  // A literal path stands before the one with "{logger}" that would also take it.
  return {
      {"PUT", "/api/v1/health", "CheckServiceHealth", HealthEndpoint(tester, start_time)},
      {"GET", "/api/vlegacy/logs/download", "LegacyDownloadLogs",
       LegacyDownloadEndpoint(folder, logger)},
      {"GET", "/api/vlegacy/logs/{logger}", "LegacyLogLines", LegacyLinesEndpoint(folder, logger)},
      {"POST", "/api/v1/logs/test", "TestSendLog", TestLogEndpoint(tester)},
      {"GET", "/api/v1/logs", "GetLogFiles", FileListEndpoint(folder)},
      {"GET", "/api/v1/logs/download", "DownloadLogs", DownloadEndpoint(folder, logger)},
      {"GET", "/api/v1/logs/{logger}", "LogsPaging", PagingEndpoint(silent_folder, logger)},
      {"DELETE", "/api/v1/logs", "ClearAllLogs", ReservedEndpoint()},
      {"POST", "/api/v1/logs/cleanup", "ClenaupLogs", ReservedEndpoint()},
      {"GET", "/api/v1/config", "GetConfiguration", SettingsEndpoint(settings)},
      {"POST", "/api/v1/config", "UpdateConfiguration", ReservedEndpoint()},
      {"POST", "/api/v1/config/reload", "ReloadConfiguration", ReloadEndpoint(log_router)},
  };
}

}  // namespace velmor::logs
