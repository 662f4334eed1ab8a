#include "services/admin/routes.h"

#include <memory>
#include <mutex>

#include "platform/rest/body_bounds.h"
#include "services/admin/proxies/ledger.h"
#include "services/admin/proxies/public_api.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/sessions/cross_site.h"
#include "services/admin/web/request_log.h"

namespace velmor::admin {
namespace {

// A request that uses the store keeps it open from its first use to its end: a backup or restore
// waits for it rather than close the databases under it, for a few seconds before it cuts the
// request short, so that no client holds the maintenance back by sending or reading slowly. A body
// that is written after the handler has returned, a listing of readings say, keeps the handler's
// lease until it has been written.
// How a closing of the store cuts a request short: its body is abandoned, and while its reply is
// streamed from the store, the reply too: the client gets a reply that ends early rather than one
// that waits for the store to come back. The closing may call it from another thread at any time,
// also after the request.
class RequestCut {
 public:
  explicit RequestCut(http::Request& request) : request_(&request) {}

  void Cut() {
    const std::lock_guard lock(mutex_);
    if (request_ == nullptr) return;
    request_->AbandonBody();
    if (streaming_) request_->AbandonReply();
  }
  // The reply that the handler returned is to be streamed, with the handler's lease.
  void Streaming() {
    const std::lock_guard lock(mutex_);
    streaming_ = true;
  }
  void Done() {
    const std::lock_guard lock(mutex_);
    request_ = nullptr;
  }

 private:
  std::mutex mutex_;
  http::Request* request_;
  bool streaming_ = false;
};

// The lease of a reply that is streamed from the store, until it has been written or dropped: the
// request is no longer cut short once the lease is released.
class StreamedLease {
 public:
  StreamedLease(std::shared_ptr<RequestCut> cut, StoreGate::Lease lease)
      : cut_(std::move(cut)), lease_(std::move(lease)) {}
  StreamedLease(const StreamedLease&) = delete;
  StreamedLease& operator=(const StreamedLease&) = delete;
  ~StreamedLease() { Release(); }

  void Release() {
    cut_->Done();
    lease_.reset();
  }

 private:
  std::shared_ptr<RequestCut> cut_;
  std::optional<StoreGate::Lease> lease_;
};

http::Middleware HoldStore(Store& store) {
  return [&store](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    auto cut = std::make_shared<RequestCut>(request);
    StoreGate::Scope held = store.Hold(request.GetContext(), [cut] { cut->Cut(); });
    Result<http::Response> response = next(request);
    std::optional<StoreGate::Lease> lease =
        response && response->producer ? held.TakeLease() : std::nullopt;
    if (!lease) {
      cut->Done();
      return response;
    }
    cut->Streaming();
    auto kept = std::make_shared<StreamedLease>(std::move(cut), std::move(*lease));
    response->producer = [kept, write = std::move(response->producer)](http::BodyWriter& body) {
      Status written = write(body);
      kept->Release();
      return written;
    };
    return response;
  };
}

void AddPublicRoutes(http::Router& router, ServiceContext& service, KeyedRateLimiter& limiter) {
  // The relayed uploads of files take what the control manager takes.
  http::Router group = router.Group("/public/v1").WithBodyLimit(kMaxUploadBody);
  UsePublicApiChain(group, service.access, limiter);
  const http::Handler relay = PublicHandler(service.proxies);
  for (const std::string_view path : {"/cameras",
                                      "/mqtt/topics",
                                      "/mqtt/topics/{any...}",
                                      "/mqtt/brokers",
                                      "/mqtt/brokers/{any...}",
                                      "/mqtt/certificates",
                                      "/mqtt/certificates/{any...}",
                                      "/actions",
                                      "/actions/{id...}",
                                      "/action/executions/{any...}",
                                      "/baseproperties",
                                      "/baseproperties/{any...}",
                                      "/event-triggers",
                                      "/event-triggers/{any...}",
                                      "/timer-triggers",
                                      "/timer-triggers/{any...}",
                                      "/subscriptions",
                                      "/subscriptions/{any...}",
                                      "/filesystem/{any...}",
                                      "/passthrough/{any...}"}) {
    group.Any(path, relay);
  }
  group.Add({"GET", "DELETE"}, "/cameras/{id}", relay);
  group.Get("/action/spec", relay);
  for (const std::string_view path :
       {"/cameras/{id}/picture/capture", "/cameras/{id}/video/capture", "/cameras/{id}/refresh",
        "/action/run", "/action/run-async"}) {
    group.Post(path, relay);
  }
}

}  // namespace

ServiceRoutes BuildRoutes(ServiceContext& service, std::shared_ptr<PageTemplate> page,
                          KeyedRateLimiter& limiter) {
  const http::Middleware web_files = WebInterfaceFiles(service.settings.ui_folder);
  const http::Middleware downloads = FileDownloads(service.store, service.access);
  const http::Handler not_found = http::Wrap(
      web_files, http::Wrap(downloads, [](http::Request&) { return http::NotFoundResponse(); }));
  http::Router router({.tell_wrong_method = false,
                       .redirect_trailing_slash = true,
                       .refuse_conflicts = true,
                       .not_found = not_found});

  http::Router api = router.Group("/api", KeepBadBodyStatus());
  api.Use(RefuseCrossSiteChanges());
  api.Get("/getBuildInfo", BuildInfoHandler(service));
  const auto leave_store = [&store = service.store] { store.LeaveScope(); };
  api.Get("/blockchain/blocks", LedgerBlocksHandler(service.access, leave_store));
  api.Get("/blockchain/isRunning", LedgerIsRunningHandler(service.access, leave_store));
  api.WithBodyLimit(kMaxUploadBody)
      .Any("/loomixs/{loomixId}/{proxyPath...}", service.proxies.LoomixsHandler());
  for (const Feature& feature : Features()) {
    if (feature.routes) feature.routes(api, service);
  }
  router.WithBodyLimit(kMaxWebhookBody)
      .Any("/webhook/urls/{proxyPath...}", service.proxies.WebhookHandler());
  if (Result<http::Handler> mcp = service.proxies.McpHandler()) {
    router.WithBodyLimit(kMaxUploadBody).Any("/mcp", *mcp);
  }
  AddPublicRoutes(router, service, limiter);
  router.Get("/.well-known/openapi", OpenApiHandler(service.access));

  http::Router web = router.Group("", web_files);
  web.Add({"GET", "HEAD"}, "/.well-known/acme-challenge/{file...}",
          AcmeChallengeFiles(service.settings.acme_challenge_folder));
  web.Use(downloads);
  AddPageRoutes(web, {.page = std::move(page), .store = service.store, .access = service.access});

  http::Handler handler = http::Wrap(HoldStore(service.store), router);
  if (service.modes.Debug()) handler = http::Wrap(DumpRequestBodies(), std::move(handler));
  handler = http::Wrap(RecoverFromFaults(), std::move(handler));
  handler = http::Wrap(LogRequests(service.registry), std::move(handler));
  return {.handler = http::Wrap(RedirectToHttps(!service.settings.certificate_file.empty()),
                                std::move(handler)),
          .table = router.Routes()};
}

http::Handler BuildInfoHandler(ServiceContext& service) {
  return [&service](http::Request& request) {
    const HostKind& host = service.modes.Host();
    Object info;
    info["buildVersion"] = Value(service.modes.Version());
    info["imageVersion"] = Value(host.image_version);
    info["vHubVersion"] = Value(host.hub_version);
    info["isLinux"] = Value(true);
    info["os"] = Value("linux");
    info["produtionMode"] = Value(service.modes.ProductionMode());
    info["mode"] = Value("Velmor");
    info["mainCoordinator"] =
        Value(service.record.Role() == kRoleMain ? std::string() : service.modes.MainCoordinator());
    if (const std::optional<std::string> domain = service.record.Fields().acme_domain) {
      info["velmorCloudName"] = Value(*domain);
    }
    if (!host.IsHub() && !service.access.User(request)) {
      for (const Feature& feature : Features()) {
        if (feature.visitor_build_info) {
          feature.visitor_build_info(request.GetContext(), info, service);
        }
      }
    }
    return http::ContentResponse("application/json; charset=utf-8",
                                 json::Encode(Value(info)).value_or("{}"));
  };
}

}  // namespace velmor::admin
