/*
 * Runs the trigger server from start to stop. Serve sets up logging, the bus client, the manager
 * and the bus subscription in that order, then listens for HTTPS and waits until the caller's
 * context ends or a stop request cancels `running`. Readings from the bus reach the manager
 * through ReadingSubscriber, and the HTTP routes are given the same manager. Early failures return
 * through TRY, while a failure to listen takes the same shutdown path as a normal end.
 */
#include "automation/triggers/server/server.h"

#include "automation/triggers/manager.h"
#include "automation/triggers/server/intake.h"
#include "automation/triggers/server/routes.h"
#include "base/handle.h"
#include "net/address.h"
#include "net/http/server.h"
#include "platform/bus/client.h"
#include "platform/daemon/logging.h"
#include "platform/log/logged.h"

namespace velmor::triggers {
namespace {

constexpr std::string_view kReadingsTopic = "/kindrel/datareadings";

// How long open requests may take at shutdown; a service is given five seconds to stop.
constexpr Duration kRequestGrace = 2s;

Result<std::unique_ptr<Manager>> StartManager(const Context& context,
                                              const ServerSettings& settings,
                                              const log::Logger& logger, bus::Client& client) {
  ManagerOptions options{
      .logger = logger, .source_folder = settings.source_folder, .store_file = settings.store_file};
  // The setting decides only how actions are requested; Serve subscribes to readings on the bus
  // either way. If the HTTPS transport cannot be built, TRY returns here, before the manager
  // starts.
  options.transport = settings.use_bus
                          ? BusTransport(client)
                          : EachOnItsOwnThread(TRY(HttpsTransport(logger, settings.action_servers,
                                                                  settings.action_timeout)));

  Result<std::unique_ptr<Manager>> manager =
      log::Logged(logger, Manager::Start(context, std::move(options)));
  if (!manager) return manager.error().WithText("failed to initialize manager");
  return manager;
}

// The returned function holds the manager by reference, so the subscription must end before the
// manager does. The logger is held by copy.
bus::Subscriber ReadingSubscriber(Manager& manager, const log::Logger& traffic) {
  return [&manager, traffic](const Context& /*context*/, bus::Message& message) {
    const Result<std::string> body = ReadAll(message.body);
    if (!body) {
      traffic.Error("failed to read body: {}", body.error());
      return;
    }
    TakeReading(manager, traffic, *body, Sender::kGone).Ignore();  // A refusal has been logged.
  };
}

Status Listen(http::Server& server, const ServerSettings& settings, const log::Logger& logger) {
  const std::string address = net::JoinHostPort(settings.host, settings.port);
  logger.Info("started trigger https server: {}", address);
  net::TlsContext tls =
      TRY(net::TlsContext::Presenting(settings.certificate_file, settings.key_file));
  TRY(server.Listen(address, std::move(tls)));
  return {};
}

}  // namespace

Status Serve(const Context& context, const ServerSettings& settings) {
  const log::Logger logger = TRY(SetUpLogging({.application = settings.log_application,
                                               .category = "fernwick.trigger",
                                               .file = settings.log_file,
                                               .file_appender = "triggerAppender",
                                               .logs_manager_appender = "triggerAppenderWLM",
                                               .settings = settings.log}));
  const ServerLoggers loggers{logger, logger.NewLogger("fernwick.trigger.datareadings")};
  const log::Logger bus_logger = logger.NewLogger("fernwick.trigger.mbroker");
  bus::Client client({.name = "kindrel", .listener = bus::LoggerListener(bus_logger)});

  // A context derived from the caller's, so that the stop route can end the server without
  // cancelling `context` itself.
  const CancelableContext running = context.WithCancel();
  const std::unique_ptr<Manager> manager =
      TRY(log::Logged(logger, StartManager(running, settings, logger, client)));
  // The manager uses the client and the subscriber the manager, so both stop before either ends.
  const ScopeExit stop([&] {
    manager->Close();
    client.Stop();
  });

  TRY(log::Logged(logger, client.Subscribe(running, std::string(kReadingsTopic),
                                           ReadingSubscriber(*manager, loggers.traffic))));
  // Returning here still runs `stop`, which closes the manager and stops the client that are
  // already at work.
  if (settings.certificate_file.empty() && settings.key_file.empty()) {
    return Error("no Certificate and Key");
  }

  http::Server server(Routes(*manager, loggers, [running] { running.Cancel(); }),
                      {.read_timeout = 15s,
                       .write_timeout = 60s,
                       .idle_timeout = 60s,
                       .report = [logger](const Error& error) { logger.Debug("{}", error); }});
  // Kept rather than passed to TRY, so that a failed listen skips the wait but still goes through
  // the shutdown below and is returned at the end.
  Status listening = log::Logged(logger, Listen(server, settings, logger));
  if (listening) running.Wait();
  if (context.Done()) logger.Info("interrupted");

  logger.Info("shutdown trigger server");
  // Starts from a fresh Context, because `running` may have ended by now and would leave open
  // requests no time.
  log::Logged(logger, server.Shutdown(Context().WithTimeout(kRequestGrace)))
      .Ignore();  // It is closed.
  // Comes after the server's shutdown, so that requests finishing within the grace still find the
  // manager open. `stop` calls Close again on return, so Close must bear a second call.
  manager->Close();
  logger.Info("stopped trigger server");
  return listening;
}

}  // namespace velmor::triggers
