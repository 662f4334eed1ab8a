#include "services/apps/manager/manager.h"

#include <algorithm>

#include "base/crypto/digest.h"
#include "base/file.h"
#include "base/text.h"
#include "base/uuid.h"
#include "net/address.h"
#include "net/interfaces.h"
#include "net/tls.h"
#include "net/udp.h"
#include "platform/guard/secret_checks.h"
#include "platform/log/secrets.h"
#include "platform/rest/replies.h"
#include "services/apps/reading_query/reading_query.h"
#include "services/apps/records/definitions.h"
#include "services/apps/temporary_urls/temporary_url_routes.h"
#include "value/json.h"

namespace velmor::apps {
namespace {

constexpr size_t kRequestIdLength = 8;

// Connecting a UDP socket sends nothing; it only asks the kernel which address a datagram to the
// outside would leave from. This one lies in a block that is never routed.
constexpr std::string_view kOutboundProbe = "192.0.2.1:80";

// The TLS 1.2 suites of the user-service server, in the order in which it prefers them.
constexpr std::string_view kServiceCiphers =
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";

Result<std::string> ProbeOutboundAddress() {
  const net::UdpSocket socket = TRY(net::UdpSocket::Connect({}, kOutboundProbe));
  const std::optional<net::Endpoint> local = socket.LocalEndpoint();
  if (!local) return Error("no local address");
  return local->ip.ToString();
}

// On a network without a route outside, the LAN still reaches the host at its own address.
std::optional<std::string> FirstOutsideAddress() {
  const auto addresses = net::ListInterfaceAddresses();
  if (addresses) {
    for (const net::InterfaceAddress& address : *addresses) {
      if (address.up && !address.ip.IsLoopback() && address.ip.IsV4()) return address.ip.ToString();
    }
  }
  return std::nullopt;
}

bool UsesTls(const ManagerSettings& settings) {
  return !settings.service_certificate_file.empty() && !settings.service_name.empty();
}

http::Response Unauthorized() {
  http::Response response = http::ContentResponse("text/plain", "Unauthorized\n", 401);
  response.headers.Set("WWW-Authenticate", "Bearer");
  return response;
}

// "[192.168.1.5] /hello?x=1": the client's address without its port, and the target as it came.
std::string EntranceText(const http::Request& request) {
  const std::string client = request.ClientAddress();
  return fmt::format("[{}] {}", client, request.Target());
}

template <typename Definition>
struct Loaded {
  std::vector<Definition> enabled;
  int disabled = 0;
  int failed = 0;
};

template <typename Definition, typename Parse>
Loaded<Definition> LoadFolder(const RecordFolder& folder, std::string_view kind, Parse parse,
                              const log::Logger& logger) {
  logger.Info("load all {}", kind);
  Loaded<Definition> loaded;
  const Result<std::vector<std::string>> files = folder.Files("load");
  if (!files) {
    logger.Error("failed to glob {}: {}", kind, files.error());
    return loaded;
  }
  for (const std::string& file : *files) {
    Result<Definition> definition = [&]() -> Result<Definition> {
      const Value record = TRY(json::Parse(TRY(ReadRecordFile(file))));
      if (!record.IsObject()) return Errorf("{} is not a JSON object", file);
      return parse(record);
    }();
    if (!definition) {
      logger.Error("{}", definition.error());
      ++loaded.failed;
    } else if (!definition->enable) {
      ++loaded.disabled;
    } else {
      loaded.enabled.push_back(std::move(*definition));
    }
  }
  logger.Info("loaded {}: succeeded {}, disabled {}, failed {}", kind, loaded.enabled.size(),
              loaded.disabled, loaded.failed);
  return loaded;
}

}  // namespace

Manager::Manager(Key /*key*/, const log::Logger& logger, ManagerSettings settings)
    : logger_(logger),
      settings_(std::move(settings)),
      services_(settings_.service_folder),
      tokens_(settings_.token_folder, RecordAccess::kPrivate),
      action_caller_(settings_.action_manager, settings_.max_body_size) {}

Manager::~Manager() { Stop(); }

Result<std::unique_ptr<Manager>> Manager::Start(const log::Logger& logger,
                                                ManagerSettings settings) {
  auto manager = std::make_unique<Manager>(Key(), logger, std::move(settings));
  const ManagerSettings& own = manager->settings_;

  // Without a service name the URL names this host as seen from outside. A host that has only its
  // loopback does not start: the temporary URLs that it handed out could not be opened elsewhere.
  std::string host = own.service_name;
  if (host.empty()) {
    const Result<std::string> outbound = ProbeOutboundAddress();
    if (outbound) {
      host = *outbound;
    } else {
      logger.Error("failed to get outbound ip address: {}", outbound.error());
      const std::optional<std::string> own_address = FirstOutsideAddress();
      if (!own_address) {
        logger.Error(
            "no interface has an address outside this host for the service URL; set "
            "server.servicename to a name under which the network reaches it");
        return Error("failed to get outbound ip address");
      }
      host = *own_address;
    }
  }
  manager->service_url_ = fmt::format("{}://{}/", UsesTls(own) ? "https" : "http",
                                      net::JoinHostPort(host, own.service_port));

  for (const RecordFolder* folder : {&manager->services_, &manager->tokens_}) {
    if (folder->Path().empty()) continue;
    if (const Status made = MakeFolders(folder->Path(), folder->FolderMode()); !made) {
      logger.Error("failed to mkdir: {}", made.error());
      return Error("failed to mkdir");
    }
  }
  // A token opens the services that require one: no other account of the host may read it.
  if (const Status closed =
          own.token_folder.empty() ? Status() : manager->tokens_.CloseToOthers("CloseTokens");
      !closed) {
    logger.Error("{}", closed.error());
  }

  if (const Status listening = manager->Listen(); !listening) {
    logger.Error("{}", listening.error());
  } else {
    logger.Info("started service server: {}", manager->service_url_);
  }
  manager->Reload();
  return manager;
}

Status Manager::Listen() {
  server_ = std::make_unique<http::Server>(
      [this](http::Request& request) { return Serve(request); },
      http::ServerOptions{
          .read_timeout = 15s,
          .write_timeout = 615s,
          .idle_timeout = 60s,
          .max_body_size = static_cast<size_t>(std::max<int64_t>(settings_.max_body_size, 0))});
  std::optional<net::TlsContext> tls;
  if (UsesTls(settings_)) {
    net::KeyPair identity =
        TRY(net::ReadKeyPair(settings_.service_certificate_file, settings_.service_key_file));
    tls = TRY(net::TlsContext::ForServer(
        {.identity = std::move(identity), .tls12_ciphers = std::string(kServiceCiphers)}));
  }
  TRY(server_->Listen(":" + settings_.service_port, std::move(tls)));
  return {};
}

void Manager::Stop() {
  std::call_once(stopped_, [this] {
    if (!server_) return;
    logger_.Info("shutdown service server");
    if (const Status down = server_->Shutdown(); !down) logger_.Error("{}", down.error());
  });
}

void Manager::Reload() {
  ReloadIdMap();
  ReloadTokens();
  ReloadServices();
}

void Manager::ReloadIdMap() {
  id_map_reloads_.Run([this] { ReadIdMap(); });
}

void Manager::ReadIdMap() {
  installation::IdentifierMap map;
  if (!settings_.id_map_file.empty()) {
    Result<installation::IdentifierMap> read =
        installation::IdentifierMap::Read(settings_.id_map_file);
    if (read) {
      map = std::move(*read);
    } else {
      logger_.Warn("failed to load idmap: {}", read.error());
    }
  }
  const std::unique_lock lock(mutex_);
  id_map_ = std::move(map);
}

void Manager::ReloadTokens() {
  token_reloads_.Run([this] { ReadTokens(); });
}

void Manager::ReadTokens() {
  auto accepted = std::make_shared<std::vector<std::string>>();
  for (TokenDefinition& token :
       LoadFolder<TokenDefinition>(tokens_, "tokens", ParseToken, logger_).enabled) {
    accepted->push_back(std::move(token.token));
  }
  const std::unique_lock lock(mutex_);
  accepted_tokens_ = std::move(accepted);
}

class Manager::Handlers {
 public:
  static RoutedHandler Service(Manager& manager, ServiceDefinition service) {
    return [&manager, service = std::move(service)](
               http::Request& request, const Captures& captures) -> Result<http::Response> {
      if (service.required_token && !manager.IsAuthorized(request)) return Unauthorized();
      return manager.action_caller_.Call(
          request, captures, {service.action, service.trigger_properties}, LogOf(request, manager));
    };
  }

  static Result<http::Response> Readings(Manager& manager, http::Request& request) {
    if (!manager.IsAuthorized(request)) return Unauthorized();
    const log::Logger log = LogOf(request, manager);
    const auto refuse = [&log](const Error& error) {
      log.Error("{}", error);
      return JsonErrorResponse(error, http::kBadRequest);
    };
    const Result<readings::Selection> selection = ReadSelection(request.GetQuery(), Time::Now());
    if (!selection) return refuse(selection.error());
    installation::IdentifierMap names;
    {
      const std::shared_lock lock(manager.mutex_);
      names = manager.id_map_;
    }
    // Sent as it is read: a window of any length may hold every row of the store.
    http::Response reply = http::StreamResponse(
        kJsonContentType,
        [&request, &manager, selection = *selection, names = std::move(names),
         log](http::BodyWriter& body) -> Status {
          const Status written = QueryReadings(request.GetContext(), manager.settings_.store_file,
                                               selection, names, body);
          if (!written) log.Error("{}", written.error());
          return written;
        });
    reply.on_failure = [](const Error& error) {
      return JsonErrorResponse(error, http::kBadRequest);
    };
    return reply;
  }

  // The request's log, whose identifier the server's handler has set as a variable.
  static log::Logger LogOf(const http::Request& request, const Manager& manager) {
    return manager.logger_.WithPrefix(fmt::format("[{}] ", request.Variable(kRequestIdVariable)));
  }

  static constexpr std::string_view kRequestIdVariable = "$ectx$";
};

void Manager::ReloadServices() {
  service_reloads_.Run([this] { ReadServices(); });
}

void Manager::ReadServices() {
  auto router = std::make_shared<ServiceRouter>("/");
  // "/api" belongs to the fixed routes. No service's path may begin with it, but a variable may
  // take its place ("/{first}/v1/sensordata"), so the fixed routes come first and the rest of
  // "/api" is answered 404 before any service is tried.
  router
      ->Add("/api/v1/sensordata", {.methods = {"GET"}},
            [this](http::Request& request, const Captures&) {
              return Handlers::Readings(*this, request);
            })
      .Ignore();
  router
      // The log hides what follows this path wherever it is written.
      ->Add(fmt::format("{}{{id}}", log::kTemporaryUrlPath), {},
            [this](http::Request& request, const Captures& captures) -> Result<http::Response> {
              return ServeTemporaryUrl(request, captures.at("id").path, temporary_urls_);
            })
      .Ignore();
  for (const std::string_view reserved : {"/api", "/api/{rest:*}"}) {
    router
        ->Add(reserved, {},
              [](http::Request&, const Captures&) -> Result<http::Response> {
                return http::NotFoundResponse();
              })
        .Ignore();
  }
  for (ServiceDefinition& service :
       LoadFolder<ServiceDefinition>(services_, "services", ParseService, logger_).enabled) {
    const std::string path = service.path;
    const RouteConditions conditions{.methods = service.methods,
                                     .header_patterns = service.headers,
                                     .query_patterns = service.queries};
    // A route without one of its conditions would take requests meant to be refused.
    if (const Status added =
            router->Add(path, conditions, Handlers::Service(*this, std::move(service)));
        !added) {
      logger_.Error("no route for the service {}: {}", Quote(path), added.error());
    }
  }
  const std::unique_lock lock(mutex_);
  router_ = std::move(router);
}

std::vector<http::RouteEntry> Manager::UserRoutes() const {
  const std::shared_lock lock(mutex_);
  return router_ ? router_->Routes() : std::vector<http::RouteEntry>();
}

bool Manager::IsAuthorized(http::Request& request) const {
  std::string_view token = request.headers.Get("Authorization");
  // A request without a token guesses nothing, and costs its client nothing.
  if (token.empty()) return false;
  if (token.size() > 6 && token.starts_with("Bearer ")) token.remove_prefix(7);
  token = TrimSpace(token);
  // The port is open to the LAN: a client that keeps sending wrong tokens is slowed.
  return guard::ProcessSecretChecks()
      .Check(request.GetContext(), request.ClientAddress(), {}, guard::Cost::kCheap,
             [&] {
               const std::shared_lock lock(mutex_);
               if (!accepted_tokens_) return false;
               // Every token is compared in whole, in constant time, so that how long the
               // answer takes tells nothing of how near a guess came to any of them.
               bool accepted = false;
               for (const std::string& known : *accepted_tokens_) {
                 accepted |= crypto::EqualSecrets(known, token);
               }
               return accepted;
             })
      .value_or(false);
}

Manager::RequestIds& Manager::RequestIdsOf(std::string_view id) {
  // Identifiers are lower-case hexadecimal.
  const char first = id.front();
  const int digit = IsDigit(first) ? first - '0' : first - 'a' + 10;
  return request_ids_[static_cast<size_t>(digit) % request_ids_.size()];
}

std::string Manager::TakeRequestId() {
  while (true) {
    std::string id = NewId().substr(0, kRequestIdLength);
    RequestIds& ids = RequestIdsOf(id);
    const std::lock_guard lock(ids.mutex);
    if (ids.taken.insert(id).second) return id;
  }
}

Result<http::Response> Manager::Serve(http::Request& request) {
  std::shared_ptr<const ServiceRouter> router;
  {
    const std::shared_lock lock(mutex_);
    router = router_;
  }
  if (!router) {
    logger_.Warn("{}", EntranceText(request));
    logger_.Warn("router is not available");
    return http::NotFoundResponse();
  }

  const std::string id = TakeRequestId();
  request.SetVariable(Handlers::kRequestIdVariable, id);
  const log::Logger log = Handlers::LogOf(request, *this);
  log.Info("{}", EntranceText(request));
  request.AfterReply([this, log, id](const http::ReplySummary& summary) {
    if (summary.status == 0) {
      log.Info("(no response)");
    } else {
      log.Info("{} {}: {}", summary.status, http::ReasonPhrase(summary.status), summary.body_size);
    }
    RequestIds& ids = RequestIdsOf(id);
    const std::lock_guard lock(ids.mutex);
    ids.taken.erase(id);
  });
  return (*router)(request);
}

}  // namespace velmor::apps
