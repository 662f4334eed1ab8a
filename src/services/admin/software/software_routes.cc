#include "services/admin/software/software_routes.h"

#include "platform/rest/replies.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/host/host_values.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {
namespace {

// The version that repairs the installed software.
constexpr std::string_view kRecoverVersion = "recover";

struct InstallRequest {
  std::string version;
  bool async = false;

  static constexpr auto kFields =
      Fields(Field("version", &InstallRequest::version), Field("async", &InstallRequest::async));
};

// Takes the flag and installs; the flag goes with the install, which releases it once. A
// foreground install is waited for while the client waits and the service runs: a service that
// stops answers the client a failure within the requests' grace, rather than holding its stop until
// the script ends and losing the reply.
Result<http::Response> Install(const SoftwareRoutes& routes, const Context& client,
                               std::string version, bool background) {
  http::Response busy;
  std::optional<CommandFlag> flag = MarkDockerCmdRunning(routes.commands, busy);
  if (!flag) return busy;
  const CancelableContext waiting = client.WithCancel();
  const Context::Subscription stop = routes.stopping.OnCancel(
      [&waiting] { waiting.Cancel(Error("the service stops before the install ends")); });
  const Result<int64_t> pid =
      routes.installer.InstallLoomix(waiting, std::move(version), background, std::move(*flag));
  if (!pid) return BareReply(500, kMessageInternal, pid.error());
  if (background) return JsonResponse(PidResponse{*pid});
  return Envelope(200, kMessageSuccess).PutDirect();
}

Result<http::Response> InstallLoomix(const SoftwareRoutes& routes, http::Request& request) {
  const Result<InstallRequest> asked = BindJson<InstallRequest>(request);
  if (!asked) return BareReply(400, kMessageBadRequest, asked.error());
  if (asked->version.empty()) return BareReply(400, kMessageBadRequest, "version missing");
  if (const Status checked = CheckHostText("version", asked->version); !checked) {
    return BareReply(400, kMessageBadRequest, checked.error());
  }
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  return Install(routes, request.GetContext(), asked->version, asked->async);
}

Result<http::Response> RecoverLoomix(const SoftwareRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  return Install(routes, request.GetContext(), std::string(kRecoverVersion), true);
}

}  // namespace

void AddSoftwareRoutes(http::Router& api, const SoftwareRoutes& routes) {
  api.Post("/installLoomix",
           [&routes](http::Request& request) { return InstallLoomix(routes, request); });
  api.Post("/recoverLoomix",
           [&routes](http::Request& request) { return RecoverLoomix(routes, request); });
}

}  // namespace velmor::admin
