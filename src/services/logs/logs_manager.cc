#include "services/logs/logs_manager.h"

#include <cstdlib>
#include <memory>

#include "base/task.h"
#include "services/logs/api/management_server.h"
#include "services/logs/ingestion/database.h"
#include "services/logs/ingestion/udp_service.h"
#include "services/logs/routes.h"

namespace velmor::logs {
namespace {

// The logs manager is versioned apart from the hub.
constexpr std::string_view kFileVersion = "1.0.0.0";

constexpr int kExitNoLogging = 255;

// The misspelt switch is kept for whoever has come to use it.
bool IsVersionSwitch(std::string_view argument) {
  return argument == "--version" || argument == "-v" || argument == "verison";
}

// Null, after a report on standard error, when the configuration cannot be loaded.
std::unique_ptr<LogRouter> ConfigureLogging(const VelmorSettings& settings) {
  fmt::print(stderr, "Attempting to load configuration with a logs directory of: {}\n",
             settings.log_manager_settings.logs_directory);

  auto router = std::make_unique<LogRouter>(settings, Clock::System());
  if (const Status loaded = router->ReloadConfiguration(); !loaded) {
    fmt::print(stderr, "Cannot load the logging configuration: {}\n", loaded.error());
    return nullptr;
  }
  return router;
}

// For what the process survives. It goes to standard output whatever the configuration says.
void ReportOnConsole(std::string message, const Error& error) {
  LogRouter console({}, Clock::System());
  Logger::ForHosting(console, "Process").Error(std::move(message), error);
}

Status StartIngestion(const ServerConfigOptions& options, LogsServiceUdp& ingestion) {
  if (options.listen_type != ListenType::kUdp) {
    return Error("Listen Types other than UDP are not yet supported");
  }
  return ingestion.Start();
}

Result<int> RunApplication(const Context& stop, std::span<const std::string> arguments,
                           LogRouter& router, const Time& start_time) {
  const Logger logger = Logger::ForApp(router);
  const ServerConfigOptions options = TRY(ServerConfigOptions::FromConfiguration(
      TRY(HostConfiguration::Load(".", arguments)), router.Settings().log_manager_settings));

  if (const Status made = InitializeDatabase(options); !made) {
    ReportOnConsole("Failed to initialize database", made.error());
  }

  TaskGroup watcher;
  TRY(watcher.Spawn([&router](const Context& context) { router.WatchConfiguration(context); }));

  ManagementServer server(MakeRoutes(options, router, start_time), router, IsDevelopment());
  if (const Status started = server.Start(options); !started) {
    ReportOnConsole("Error running Management Server", started.error());
  }

  LogsServiceUdp ingestion(options, router);
  if (const Status started = StartIngestion(options, ingestion); !started) {
    const Error& error = started.error();
    logger.With("Message", error.Text()).Error(error.Text(), error);
    return EXIT_FAILURE;
  }

  stop.Wait();
  logger.Info("Stopping LogManager Worker...");
  ingestion.Stop();
  server.Stop();
  logger.Info("Finished executing");
  return EXIT_SUCCESS;
}

}  // namespace

int RunLogsManager(const Context& stop, std::span<const std::string> arguments) {
  if (!arguments.empty() && IsVersionSwitch(arguments.front())) {
    fmt::print("{}\n", kFileVersion);
    return EXIT_SUCCESS;
  }
  const Time start_time = Time::Now();

  std::unique_ptr<LogRouter> router = ConfigureLogging(VelmorSettings::SystemWide());
  if (!router) {
    const Result<VelmorSettings> per_user = VelmorSettings::GetForXdgOnly();
    if (!per_user) {
      fmt::print(stderr, "{}\n", per_user.error());
      return EXIT_FAILURE;
    }
    router = ConfigureLogging(*per_user);
  }
  if (!router) return kExitNoLogging;

  const Logger logger = Logger::ForApp(*router);
  logger.Info("Starting VelmorLogManager");
  const Result<int> exit_code =
      CatchExceptions([&] { return RunApplication(stop, arguments, *router, start_time); });
  if (!exit_code) logger.Error("Error running application", exit_code.error());
  return exit_code.value_or(EXIT_FAILURE);
}

}  // namespace velmor::logs
