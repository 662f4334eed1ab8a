/*
 * Carries a manager from its command line to its orderly stop. RunManager() takes off the options,
 * then either passes the first word on as a service verb or, without one, calls the manager's
 * `run` under a context that a signal ends. Within `run`, SetUpManager() belongs before
 * ServeApi(), which logs from its first steps and blocks until the context ends. A listener's
 * failure is only logged, whereas a failure that `run` returns decides the exit status.
 */
#include "platform/daemon/manager.h"

#include <cstdio>
#include <cstdlib>

#include "base/file.h"
#include "base/options/options.h"
#include "base/path.h"
#include "net/http/server.h"
#include "platform/daemon/logging.h"
#include "platform/daemon/stop_signals.h"
#include "platform/daemon/stop_watchdog.h"
#include "platform/installation/paths.h"
#include "platform/installation/version.h"

namespace velmor {
namespace {

// Spent out of kStopLimit: of its ten seconds, about nine remain for `run` to close everything
// else.
constexpr Duration kRequestGrace = 1s;
constexpr Duration kStopLimit = 10s;
constexpr mode_t kOpenFolderMode = 0777;

int RunAsService(const ManagerProgram& program, const std::function<Status(const Context&)>& run) {
  const Status outcome = RunUntilSignalled([&](const Context& context) -> Status {
    StopWatchdog watchdog(context);
    TRY(watchdog.Arm(std::string(program.title), kStopLimit));
    // A child of `context` that is cancelled however `run` returns, so that work still under it
    // ends even when `run` fails without a signal. The watchdog is declared earlier and so is
    // destroyed after this cancellation.
    const CancelableContext running = context.WithCancel();
    const ScopeExit end([&] { running.Cancel(); });
    return run(running);
  });

  if (!outcome) {
    log::Fatal("{}", outcome.error());
    // Standard error gets the failure too, since `run` can fail before SetUpManager() has set up
    // the log.
    fmt::print(stderr, "{}\n", outcome.error());
    return EXIT_FAILURE;
  }
  log::Info("{} stopped", program.title);
  return EXIT_SUCCESS;
}

Result<net::TlsContext> LoadServerTls(const ApiOptions& options) {
  const std::string& folder = options.listen.cert_path;
  const net::KeyPair identity =
      TRY(net::ReadKeyPair(options.listen.CertificateFile(),
                           JoinPath(folder, installation::kCertificateKeyName)),
          "load x509 key pair");
  return net::TlsContext::ForServer({identity, options.client_roots});
}

Status Listen(http::Server& server, const ApiOptions& options, uint16_t port, bool secure) {
  std::optional<net::TlsContext> tls;
  // The key pair is read before the port is opened, so an unreadable certificate fails without a
  // listener. For plain HTTP `tls` stays empty.
  if (secure) tls = TRY(LoadServerTls(options));
  TRY(server.Listen(net::JoinHostPort(options.listen.host, port), std::move(tls)));
  return {};
}

}  // namespace

std::vector<std::string> AnswerVersionOption(std::string_view program,
                                             std::span<const std::string> words) {
  const Option options[] = {{"v", Option::kFlag, "show application version"},
                            {"version", Option::kFlag, "show application version"}};
  const Arguments arguments = ParseOrExit(program, options, words);
  if (arguments.Flag("v") || arguments.Flag("version")) {
    fmt::print("{}", installation::BuildVersion());
    // The process ends here, so with "-v start" the verb never reaches ControlService().
    std::exit(EXIT_SUCCESS);
  }
  return arguments.words;
}

int RunManager(const ManagerProgram& program, std::span<const std::string> words,
               const std::function<Status(const Context& context)>& run) {
  const std::vector<std::string> verbs = AnswerVersionOption(program.name, words);
  if (verbs.empty()) return RunAsService(program, run);

  // Installation scripts read the line; the status is 0 either way.
  const std::string& verb = verbs[0];
  if (const Status done = ControlService(program.service, verb)) {
    fmt::print("Succeeded ({})\n", verb);
  } else {
    fmt::print("Failed ({}) : {}\n", verb, done.error());
  }
  return EXIT_SUCCESS;
}

Status SetUpManager(const ManagerProgram& program, const LogSettings& log,
                    std::vector<std::string> folders) {
  // The log's folder is made along with the others, ahead of SetUpLogging(), which is given a file
  // inside it.
  folders.push_back(log.path);
  for (const std::string& folder : folders) {
    MakeFolders(folder, kOpenFolderMode).Ignore();  // Whoever needs the folder reports its lack.
  }
  TRY(SetUpLogging({.application = std::string(program.service.name),
                    .category = std::string(program.log_category),
                    .file = log.FilePath(),
                    .level = log::ParseLevel(log.level).value_or(log::Level::kInfo)}));
  return {};
}

void ServeApi(const Context& context, const ManagerProgram& program, http::Handler api,
              const ApiOptions& options) {
  http::Server server(std::move(api),
                      {.read_timeout = options.read_timeout,
                       .write_timeout = options.write_timeout,
                       .idle_timeout = options.idle_timeout,
                       .report = [](const Error& error) { log::Debug("{}", error); }});
  // Logs a failure instead of returning it, so that a plain HTTP port already in use does not keep
  // HTTPS from being tried.
  const auto start = [&](uint16_t port, bool secure) {
    log::Info("Starting {} server on port {}", program.server_name, port);
    if (const Status started = Listen(server, options, port, secure); !started) {
      log::Info("{}", started.error());
    }
  };
  // Port 0 counts as unset: with `http_on` true and `http_port` 0, only HTTPS is started.
  if (options.listen.http_on && options.listen.http_port != 0) {
    start(options.listen.http_port, false);
  }
  start(options.listen.https_port, true);
  log::Info("{} started", program.title);
  if (options.on_started) options.on_started();

  context.Wait();
  if (options.on_stopping) options.on_stopping();
  // The grace needs a fresh context: `context` has ended by now, and a child of it would leave the
  // requests no time.
  if (const Status stopped = server.Shutdown(Context().WithTimeout(kRequestGrace)); !stopped) {
    log::Error("failed to shut down the server: {}", stopped.error());
  }
}

}  // namespace velmor
