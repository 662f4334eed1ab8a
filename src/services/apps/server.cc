#include "services/apps/server.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/environment.h"
#include "base/sanitizers.h"
#include "base/task.h"
#include "net/address.h"
#include "net/http/router.h"
#include "net/http/server.h"
#include "platform/daemon/server_commands.h"
#include "platform/log/gatherer.h"
#include "platform/log/logged.h"
#include "platform/rest/health.h"
#include "platform/rest/replies.h"
#include "services/apps/records/definitions.h"
#include "services/apps/records/record_routes.h"
#include "services/apps/temporary_urls/temporary_url_routes.h"

namespace velmor::apps {
namespace {

// Every caller of the admin API is on this host: it defines services that run actions, and
// publishes local files, so it listens on the loopback, where the hub's programs and "server stop"
// dial it, and on another interface only where LISTEN_IP adds one. A wildcard address covers the
// loopback too.
struct AdminHost {
  std::string host;
  bool optional = false;  // A host without IPv6 has no ::1, and the IPv4 loopback serves alone.
};

std::vector<AdminHost> AdminHosts() {
  const std::string extra = GetEnvironment("LISTEN_IP");
  if (extra == "0.0.0.0" || extra == "::") return {{extra}};
  std::vector<AdminHost> hosts{{"127.0.0.1"}, {"::1", true}};
  if (!extra.empty() && extra != "127.0.0.1" && extra != "::1") hosts.push_back({extra});
  return hosts;
}

template <typename Parse>
RecordCheck CheckWith(Parse parse) {
  return [parse](const Value& record) -> Status {
    TRY(parse(record));
    return {};
  };
}

Status ListenAdmin(http::Server& server, const Settings& settings, const log::Logger& logger) {
  if (settings.certificate_file.empty() && settings.certificate_key_file.empty()) {
    return Error("no Certificate and Key");
  }
  const net::TlsContext tls =
      TRY(net::TlsContext::Presenting(settings.certificate_file, settings.certificate_key_file));
  for (const auto& [host, optional] : AdminHosts()) {
    const std::string address = net::JoinHostPort(host, settings.port);
    const Result<uint16_t> listening = server.Listen(address, tls);
    if (!listening && optional && ErrorNumber(listening.error()) == EADDRNOTAVAIL) {
      logger.Warn("no listener on {}: {}", address, listening.error());
      continue;
    }
    TRY(listening);
    logger.Info("started https server: {}", address);
  }
  return {};
}

}  // namespace

http::Router AdminRoutes(Manager& manager, const CancelableContext& running,
                         const log::Logger& logger) {
  http::Router router({.redirect_to_clean_path = true});
  // For what no route answers itself, such as a body past its bound.
  router.Use(JsonErrors());
  router.Get("/health", ServeHealth);
  router.Get("/server/stop", [running, logger](http::Request& request) {
    logger.Info("receive API server/stop");
    // The answer goes out first, and then the servers close.
    request.AfterReply([running](const http::ReplySummary&) { running.Cancel(); });
    return http::EmptyResponse();
  });
  router.Get("/ferrodin/reload", [&manager, logger](http::Request&) {
    logger.Info("receive API Reload");
    manager.Reload();
    return http::EmptyResponse();
  });
  AddTemporaryUrlRoutes(router, manager.GetTemporaryUrls(), manager.ServiceUrl(), logger);
  AddRecordRoutes(router,
                  {.prefix = "/ferrodin/services",
                   .singular = "Service",
                   .folder = manager.Services(),
                   .check = CheckWith(ParseService),
                   .reload = [&manager] { manager.ReloadServices(); }},
                  logger);
  AddRecordRoutes(router,
                  {.prefix = "/ferrodin/tokens",
                   .singular = "Token",
                   .folder = manager.Tokens(),
                   .check = CheckWith(ParseToken),
                   .reload = [&manager] { manager.ReloadTokens(); }},
                  logger);
  return router;
}

Status RunServer(const Context& interrupt, const Settings& settings, StopMode mode) {
  const log::Logger logger =
      TRY(SetUpLogging(settings.logging), "failed to construct WLM appender");

  const Result<std::unique_ptr<Manager>> started = Manager::Start(logger, settings.manager);
  if (!started) {
    logger.Error("failed to initialize manager");
    return Error("failed to initialize manager");
  }
  Manager& manager = **started;

  const CancelableContext running = interrupt.WithCancel();
  const auto stopped_accepting = std::make_shared<std::atomic<bool>>(false);
  http::Server admin(AdminRoutes(manager, running, logger),
                     {.read_timeout = 15s,
                      .write_timeout = 60s,
                      .idle_timeout = 60s,
                      .report = [logger, running, stopped_accepting](const Error& error) {
                        // A listener that fails for good leaves no way to stop the process, and
                        // the process ends as one whose listener could not start.
                        if (error.Is(http::kErrStoppedAccepting)) {
                          logger.Error("{}", error);
                          *stopped_accepting = true;
                          running.Cancel();
                        }
                      }});
  Status listening = ListenAdmin(admin, settings, logger);
  if (!listening) logger.Error("{}", listening.error());
  if (listening) running.Wait();
  if (listening && *stopped_accepting) listening = Error(http::kErrStoppedAccepting);
  if (interrupt.Done()) logger.Info("interrupted");

  logger.Info("shutdown server");
  if (mode == StopMode::kAtOnce && listening) {
    // A system service ends at once; threads that still answer are not torn down under them.
    // The pool's idle and ended threads are joined first, which takes no time, so that none ends
    // unjoined.
    logger.Info("stopped server");
    StopIdleThreads();
    log::Flush();
    std::fflush(nullptr);
    CheckLeaks();
    _exit(EXIT_SUCCESS);
  }
  if (const Status down = admin.Shutdown(); !down) logger.Error("{}", down.error());
  manager.Stop();
  logger.Info("stopped server");
  return listening;
}

Status StopServer(const Settings& settings) {
  const Result<http::Reply> reply = RequestServerStop(settings.port, settings.certificate_file);
  if (!reply) {
    if (IsNothingListening(reply.error())) return {};
    return reply.error().Wrap("failed to do command");
  }
  // Whatever answers there and refuses the stop has not stopped.
  if (!reply->IsSuccess())
    return Errorf("failed to do command: http status: {}", reply->StatusText());
  log::Info("OK");
  return {};
}

}  // namespace velmor::apps
