#include "automation/commands/action_server/server.h"

#include "automation/commands/action_server/routes.h"
#include "automation/commands/runs.h"
#include "base/file.h"
#include "base/handle.h"
#include "base/path.h"
#include "net/http/server.h"
#include "platform/bus/client.h"
#include "platform/daemon/layered_settings.h"
#include "platform/daemon/logging.h"
#include "platform/daemon/stop_watchdog.h"
#include "platform/installation/services.h"
#include "platform/log/logged.h"
#include "platform/proxy/proxy_config.h"
#include "platform/rest/health.h"
#include "value/json.h"

namespace velmor::commands {
namespace {

constexpr Duration kReadTimeout = 15s;
constexpr Duration kWriteTimeout = 615s;  // The longest that a caller can wait for its run.
constexpr Duration kIdleTimeout = 60s;
constexpr Duration kStopLimit = 2s;  // For cancelled runs to end.

Result<log::Logger> StartLogging(const Configuration& configuration) {
  return SetUpLogging({.application = std::string(installation::kActionManager.id),
                       .category = "fernwick.action",
                       .file = configuration.GetString("action.logfile"),
                       .file_appender = "actionAppender",
                       .logs_manager_appender = "actionAppenderWLM",
                       .settings = ReadLogSettings(configuration, "action.log")});
}

// Writes a proxy file with both proxies off, unless there is one.
Status InitializeProxyConfig(const std::string& file) {
  if (file.empty() || FileExists(file)) return {};
  TRY(MakeFolders(FolderName(file)), "failed to mkdir");
  // Written with its keys in the order of their names.
  const Object properties = TRY(ToValue(ProxyConfig())).Members();
  const std::string content =
      TRY(json::Encode(Object{{"Properties", properties}}, {.indent = "  "}),
          "failed to marshal default proxy");
  TRY(ReplaceFile(file, content), "failed to write default proxy");
  return {};
}

http::Router HttpsRoutes(action::Manager& engine, const log::Logger& logger,
                         const CancelableContext& serving) {
  http::Router router;
  router.Get("/health", ServeHealth);
  AddRunRoutes(router, engine, logger);
  AddSpecificationRoutes(router, engine, logger);
  router.Get("/server/stop", [logger, serving](http::Request&) -> Result<http::Response> {
    logger.Info("receive API server/stop");
    serving.Cancel();
    return http::EmptyResponse();
  });
  return router;
}

Status Listen(http::Server& server, const Configuration& configuration, const log::Logger& logger) {
  const std::string certificate = configuration.GetString("action.cert");
  const std::string key = configuration.GetString("action.certkey");
  if (certificate.empty() && key.empty()) return Error("no Certificate and Key");

  const std::string address =
      configuration.GetString("action.host") + ":" + configuration.GetString("action.port");
  logger.Info("started action https server: {}", address);
  TRY(server.Listen(address, TRY(net::TlsContext::Presenting(certificate, key))));
  return {};
}

// After `context`, requests in progress may go on for as long as `patience` lasts.
Status ServeHttps(const Context& context, const Context& patience,
                  const Configuration& configuration, action::Manager& engine,
                  const log::Logger& logger) {
  const CancelableContext serving = context.WithCancel();
  http::Server server(HttpsRoutes(engine, logger, serving),
                      {.read_timeout = kReadTimeout,
                       .write_timeout = kWriteTimeout,
                       .idle_timeout = kIdleTimeout,
                       .report = [logger](const Error& error) { logger.Debug("{}", error); }});
  const Status listening = log::Logged(logger, Listen(server, configuration, logger));
  if (listening) serving.Wait();
  if (context.Done()) logger.Info("interrupted");

  logger.Info("shutdown action server");
  server.Shutdown(patience).Ignore();  // Fails only when that has ended.
  return listening;
}

}  // namespace

Status ServeActions(const Context& context, const Configuration& configuration, RunMode mode) {
  const log::Logger logger = TRY(StartLogging(configuration));
  if (const Status made = InitializeProxyConfig(configuration.GetString("action.proxy")); !made) {
    logger.Warn("{}", made.error());
  }

  const Context patience = mode == RunMode::kService ? context : Context();
  StopWatchdog watchdog(patience);
  TRY(watchdog.Arm("action server", kStopLimit));

  bus::Client bus({.name = std::string(installation::kActionManager.id),
                   .listener = bus::LoggerListener(logger.NewLogger("fernwick.action.mbroker"))});
  const auto engine = TRY(CreateEngine(configuration, "action", logger, bus));
  // The engine uses the client and the client's handlers the engine, so those end before either.
  const ScopeExit stop([&] {
    watchdog.BeginStop();
    engine->Destroy();
    bus.Stop();
    logger.Info("stopped action server");
  });

  TRY(log::Logged(logger, bus.Handle({}, BusRoutes(*engine, logger))));
  return ServeHttps(context, patience, configuration, *engine, logger);
}

}  // namespace velmor::commands
