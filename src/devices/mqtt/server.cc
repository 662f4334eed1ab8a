#include "devices/mqtt/server.h"

#include <filesystem>

#include "base/crypto/cipher.h"
#include "base/file.h"
#include "base/path.h"
#include "base/task.h"
#include "base/text.h"
#include "devices/mqtt/service.h"
#include "net/http/server.h"
#include "platform/daemon/server_commands.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "platform/log/logged.h"

namespace velmor::mqtt_manager {
namespace {

constexpr mode_t kOpenFolderMode = 0777;
// How long the requests in progress at a stop may take together to end; the posts of webhook calls
// end a second before, so that their senders are still answered.
constexpr Duration kRequestGrace = 3s;
constexpr Duration kPostsGrace = 2s;

void MakeFolderFor(std::string_view purpose, std::string_view folder) {
  const Status made = MakeFolders(folder, kOpenFolderMode);
  if (!made) log::Error("create {} dir: {}", purpose, made.error());
}

Result<std::string> LoadKey(const std::string& key_file) {
  Result<std::string> key = crypto::KeyFromFile(key_file);
  if (!key) return installation::PlatformKey();

  log::Info("key loaded: {}", Quote(key_file));
  return key;
}

Status ListenOnSocket(http::Server& server, const std::string& path) {
  // A socket is left to the listener, which replaces it only when nobody listens there any more:
  // a second server must not take the socket of one that runs, as it cannot take its port.
  std::error_code error;
  const std::filesystem::file_status found = std::filesystem::symlink_status(path, error);
  if (std::filesystem::exists(found) && !std::filesystem::is_socket(found)) {
    Remove(path).Ignore();  // If it stays, listening tells so.
  }
  TRY(server.Serve(TRY(net::Listener::Unix(path))));
  log::Info("started unix socket server: {}", path);
  return {};
}

Status Listen(http::Server& server, const Settings& settings) {
  if (peer::IsUnixSocket(settings.port)) return ListenOnSocket(server, settings.port);
  if (settings.certificate_file.empty() && settings.certificate_key_file.empty()) {
    return Error("no Certificate and Key");
  }

  const std::string address = net::JoinHostPort(Trim(settings.host, "[]"), settings.port);
  const net::TlsContext tls =
      TRY(net::TlsContext::Presenting(settings.certificate_file, settings.certificate_key_file));
  TRY(server.Listen(address, tls));
  log::Info("started https server: {}", address);
  return {};
}

Status Serve(const Context& interrupt, const Settings& settings, Service& service) {
  const CancelableContext running = interrupt.WithCancel();
  http::Server server(service.Routes([running] { running.Cancel(); }),
                      {.read_timeout = 15s, .write_timeout = 60s, .idle_timeout = 60s});

  const log::Logger& logger = log::ProcessLogger();
  const Status listening = log::Logged(logger, Listen(server, settings));
  if (listening) running.Wait();
  if (interrupt.Done()) log::Info("interrupted");

  log::Info("shutdown server");
  // A webhook call waits for its posts to the trigger manager, which may take seconds each: those
  // still under way after their grace end, and their calls answer that the data was not stored.
  TaskGroup grace;
  const Status waiting = grace.Spawn([&service](const Context& context) {
    if (context.Sleep(kPostsGrace)) service.EndPosts();
  });
  if (!waiting) service.EndPosts();
  // The server has stopped either way.
  log::Logged(logger, server.Shutdown(Context().WithTimeout(kRequestGrace))).Ignore();
  return listening;
}

}  // namespace

Status RunServer(const Context& interrupt, const Settings& settings) {
  TRY(SetUpLogging(settings.logging));
  MakeFolderFor("db", FolderName(settings.webhook_database));
  MakeFolderFor("config", installation::ConfigPath("sandrow/conf"));

  const log::Logger& logger = log::ProcessLogger();
  const std::string key = TRY(log::Logged(logger, LoadKey(settings.key_file)));
  EndpointStore endpoints =
      TRY(log::Logged(logger, EndpointStore::Open(settings.webhook_database)));

  const ScopeExit after_service([] { log::Info("stopped server"); });
  Service service(Tables(settings.tables, key), std::move(endpoints),
                  peer::NewDatareadingsClient(settings.trigger_host, settings.trigger_port));
  TRY(log::Logged(logger, service.Start()));
  return Serve(interrupt, settings, service);
}

Status StopServer(const Settings& settings) {
  Result<http::Reply> reply = RequestServerStop(settings.port, installation::CertificateFile());
  if (reply && !reply->IsSuccess()) reply = Errorf("http status: {}", reply->StatusText());
  if (!reply) return log::Logged(log::ProcessLogger(), reply.error().Wrap("failed to do command"));

  log::Info("{}", reply->body);
  return {};
}

}  // namespace velmor::mqtt_manager
