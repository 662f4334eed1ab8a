#include "services/admin/containers/container_routes.h"

#include "base/environment.h"
#include "platform/rest/replies.h"
#include "services/admin/containers/versions.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {
namespace {

struct ListVersionsResponse {
  std::string loomix_running;
  std::vector<std::string> loomix_versions;
  std::string coordinator_running;                               // Always empty.
  std::optional<std::vector<std::string>> coordinator_versions;  // Always null.

  static constexpr auto kFields =
      Fields(Field("loomixRunning", &ListVersionsResponse::loomix_running),
             Field("loomixVersions", &ListVersionsResponse::loomix_versions),
             Field("coordinatorRunning", &ListVersionsResponse::coordinator_running),
             Field("coordinatorVersions", &ListVersionsResponse::coordinator_versions));
};

struct GetProgressRequest {
  int64_t pid = 0;

  static constexpr auto kFields = Fields(Field("pid", &GetProgressRequest::pid));
};

struct GetProgressResponse {
  int64_t pid = 0;
  int64_t progress = 0;
  std::optional<std::string> error_message;
  std::optional<int64_t> error_code;

  static constexpr auto kFields = Fields(
      Field("pid", &GetProgressResponse::pid), Field("progress", &GetProgressResponse::progress),
      Field("errorMessage", &GetProgressResponse::error_message).OmitEmpty(),
      Field("errorCode", &GetProgressResponse::error_code).OmitEmpty());
};

struct ControlLoomixRequest {
  bool start = false;

  static constexpr auto kFields = Fields(Field("start", &ControlLoomixRequest::start));
};

http::Response Success() { return Envelope(200, kMessageSuccess).PutDirect(); }

Result<http::Response> ListVersions(const ContainerRoutesContext& context, http::Request& request) {
  if (const AccessGate caller = RequireAuthenticated(context.access, request); !caller) {
    return caller.refusal;
  }
  VersionBounds bounds{.with_development = GetEnvironment("INCLUDE_DEVELOP_IMAGES") == "true"};
  if (!bounds.with_development) {
    const LatestReleases releases =
        GetLatestReleases(request.GetContext(), context.modes.Host().IsHubX64());
    bounds.minimum = releases.loomix_min_ver;
    bounds.maximum = releases.loomix_max_ver;
  }
  const Result<std::vector<std::string>> versions =
      ListLoomixVersions(request.GetContext(), context.containers, bounds);
  if (!versions) return BareReply(500, kMessageInternal, versions.error());
  const Result<LoomixVersions> installed =
      ListCurrentVersions(request.GetContext(), context.control, false);
  if (!installed) return BareReply(500, kMessageInternal, installed.error());
  return JsonResponse(
      ListVersionsResponse{.loomix_running = installed->loomix_ver, .loomix_versions = *versions});
}

Result<http::Response> GetAsyncCmdProgress(const ContainerRoutesContext& context,
                                           http::Request& request) {
  // While a backup or restore holds the databases closed nobody can be looked up, and the web
  // interface follows the command without a sign-in.
  if (context.databases_open()) {
    if (const AccessGate caller = RequireAuthenticated(context.access, request); !caller) {
      return caller.refusal;
    }
  }
  const Result<GetProgressRequest> asked = BindJson<GetProgressRequest>(request);
  if (!asked) return BareReply(400, kMessageBadRequest, asked.error());
  GetProgressResponse response{.pid = asked->pid};
  const CommandProgress progress = context.commands.GetAsyncCmdProgress(asked->pid);
  if (progress.progress < 0) {
    response.error_message = "No such pid";
  } else {
    response.progress = progress.progress;
    if (progress.error) {
      response.error_message = progress.exit_code != 0 ? "Network error" : "Internal error";
      if (progress.exit_code != 0) response.error_code = progress.exit_code;
    }
  }
  return JsonResponse(response);
}

Result<http::Response> RestartLoomix(const ContainerRoutesContext& context,
                                     http::Request& request) {
  if (const AccessGate caller = RequireAdmin(context.access, request); !caller) {
    return caller.refusal;
  }
  // "async" may be given, and changes nothing.
  http::Response busy;
  std::optional<CommandFlag> flag = MarkDockerCmdRunning(context.commands, busy);
  if (!flag) return busy;
  // The restart runs to its end whether or not the client waits for it.
  auto held = std::make_shared<CommandFlag>(std::move(*flag));
  const Status restarted =
      context.jobs.Run(request.GetContext(), kContainersJob,
                       [&containers = context.containers, held](const Context& job) {
                         const Status done = containers.RestartLoomix(job);
                         held->Release();
                         return done;
                       });
  if (restarted.Is(kErrJobRunning)) return JobRunningReply(kContainersJob);
  if (!restarted) return BareReply(500, kMessageInternal, restarted.error());
  return Success();
}

Result<http::Response> ControlLoomix(const ContainerRoutesContext& context,
                                     http::Request& request) {
  if (const AccessGate caller = RequireAdmin(context.access, request); !caller) {
    return caller.refusal;
  }
  const Result<ControlLoomixRequest> asked = BindJson<ControlLoomixRequest>(request);
  if (!asked) return BareReply(400, kMessageBadRequest, asked.error());
  http::Response busy;
  std::optional<CommandFlag> flag = MarkDockerCmdRunning(context.commands, busy);
  if (!flag) return busy;
  auto held = std::make_shared<CommandFlag>(std::move(*flag));
  auto output = std::make_shared<std::string>();
  const Status controlled = context.jobs.Run(
      request.GetContext(), kContainersJob,
      [&containers = context.containers, held, output, start = asked->start](const Context& job) {
        HostCommandResult done = containers.ControlLoomix(job, start);
        held->Release();
        *output = std::move(done.output);
        return done.status;
      });
  if (controlled.Is(kErrJobRunning)) return JobRunningReply(kContainersJob);
  if (!controlled) {
    http::Response failed = BareReply(500, kMessageInternal, controlled.error());
    // None while the job still runs, for a client that has left.
    if (request.GetContext().Check() && !output->empty()) ServiceLog()->Print(*output);
    return failed;
  }
  return Success();
}

}  // namespace

std::optional<CommandFlag> MarkDockerCmdRunning(AsyncCommandState& commands, http::Response& busy) {
  std::optional<CommandFlag> flag = commands.MarkDockerCmdRunning();
  if (!flag)
    busy = Envelope(403, kMessageForbidden).Log("other docker operation on going").PutDirect();
  return flag;
}

http::Response JobRunningReply(std::string_view kind) {
  return Envelope(403, kMessageForbidden)
      .Log(fmt::format("other {} operation on going", kind))
      .PutDirect();
}

HostCommandResult RunHostJob(MaintenanceJobs& jobs, const Context& waiter, std::string_view kind,
                             std::function<HostCommandResult(const Context& context)> work) {
  auto output = std::make_shared<std::string>();
  const Status ran = jobs.Run(waiter, kind, [output, work = std::move(work)](const Context& job) {
    HostCommandResult done = work(job);
    *output = std::move(done.output);
    return done.status;
  });
  // The output is the job's until it has ended.
  const bool ended = ran || !waiter.Done();
  return {.status = ran, .output = ended ? std::move(*output) : std::string()};
}

void AddContainerRoutes(http::Router& api, const ContainerRoutesContext& context) {
  api.Get("/listVersions",
          [context](http::Request& request) { return ListVersions(context, request); });
  api.Get(
      "/getLoomixCoordinatorStatus", [context](http::Request& request) -> Result<http::Response> {
        if (const AccessGate caller = RequireAuthenticated(context.access, request); !caller) {
          return caller.refusal;
        }
        return JsonResponse(
            GetCoordinatorLoomixStat(request.GetContext(), context.containers, context.commands));
      });
  for (const std::string_view path : {"/getInstallProgress", "/getAsyncAPIProgress"}) {
    api.Post(path,
             [context](http::Request& request) { return GetAsyncCmdProgress(context, request); });
  }
  http::Router maintenance = api.OutlivingClients();
  maintenance.Get("/restartLoomix",
                  [context](http::Request& request) { return RestartLoomix(context, request); });
  maintenance.Post("/controlLoomix",
                   [context](http::Request& request) { return ControlLoomix(context, request); });
}

}  // namespace velmor::admin
