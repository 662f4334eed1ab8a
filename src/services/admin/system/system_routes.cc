#include "services/admin/system/system_routes.h"

#include "base/file.h"
#include "services/admin/certificates/server_certificate.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/host/host_name.h"
#include "services/admin/host/host_values.h"
#include "services/admin/host/host_waits.h"
#include "services/admin/host/reboot.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/login/magic_request.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"
#include "services/admin/system/developer_settings.h"
#include "services/admin/system/host_system.h"
#include "services/admin/system/ssh.h"

namespace velmor::admin {
namespace {

// How long a factory reset lets the last steps settle before the host goes off.
constexpr Duration kFactoryResetPause = std::chrono::seconds(5);

// A new host name goes into "hostname", then "hosts", then the running host: cut short, the name
// of the next start would not resolve on the hub itself.
constexpr std::string_view kHostnameJob = "hostname";

struct HostnameRequest {
  std::string hostname;
  static constexpr auto kFields = Fields(Field("hostname", &HostnameRequest::hostname));
};
using HostnameResponse = HostnameRequest;

struct TimeInfo {
  std::string date;
  std::string time;
  static constexpr auto kFields =
      Fields(Field("date", &TimeInfo::date), Field("time", &TimeInfo::time));
};

struct GetTZResponse {
  std::string timezone;
  std::vector<std::string> available_timezones;
  static constexpr auto kFields =
      Fields(Field("timezone", &GetTZResponse::timezone),
             Field("availableTimezones", &GetTZResponse::available_timezones));
};

struct SetTZRequest {
  std::string timezone;
  static constexpr auto kFields = Fields(Field("timezone", &SetTZRequest::timezone));
};

struct EnabledRequest {
  bool enabled = false;
  static constexpr auto kFields = Fields(Field("enabled", &EnabledRequest::enabled));
};
using EnabledResponse = EnabledRequest;

http::Response Success() { return Envelope(200, kMessageSuccess).PutDirect(); }
http::Response BadRequest(const Detail& cause) { return BareReply(400, kMessageBadRequest, cause); }
http::Response Internal(const Detail& cause) { return BareReply(500, kMessageInternal, cause); }

// The reply to a change that takes effect at the host's next start, which follows a moment after
// the reply once the change is applied. A failed change is logged, with the output of the host
// command that failed on a line of its own.
http::Response RestartAfter(const Status& applied, std::string_view output,
                            const SystemRoutes& routes) {
  if (!applied) {
    http::Response failed = Internal(applied.error());
    if (!output.empty()) ServiceLog()->Print(output);
    return failed;
  }
  routes.start_reboot();
  return Success();
}

// The confirmation of the power routes: a refusal, or none when the phrase is right. A body that
// does not decode is refused with the same message, under 400.
std::optional<http::Response> CheckConfirmation(http::Request& request) {
  const Result<MagicRequest> body = BindJson<MagicRequest>(request);
  if (!body) return BareReply(400, kMessageForbidden, body.error());
  return body->Validate();
}

http::Response Power(http::Request& request, const SystemRoutes& routes,
                     Status (*operation)(const Context&)) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  if (std::optional<http::Response> refusal = CheckConfirmation(request)) return *refusal;
  // The host is going down once this succeeds: the reply may never arrive. A client that gives up
  // meanwhile does not stop it half way.
  if (const Status done = operation(Context()); !done) return Internal(done.error());
  return Success();
}

// Every step runs whatever the ones before it did, as a half-reset hub is worse than one reset
// as far as it goes; a failing step is logged and makes the reply a failure.
http::Response FactoryResetHub(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  if (std::optional<http::Response> refusal = CheckConfirmation(request)) return *refusal;
  // A client that leaves does not end the reset: the hub goes to its end state all the same.
  const Context context;
  bool failed = false;
  const auto step = [&failed](const Status& done) {
    if (done) return;
    failed = true;
    ServiceLog()->Print(fmt::format("{}, {}", kMessageInternal, done.error()));
  };
  step(Remove(routes.settings_record_path));
  step(SetTimezone(context, kFactoryTimezone).status);
  step(SetSSH(context, false).status);
  step(RevokeCoordinatorCertFiles());
  step(FactoryReset(context));
  if (routes.forget_backup) routes.forget_backup();
  if (routes.reset_bluetooth) routes.reset_bluetooth(context);
  step(context.Sleep(HostWait(kFactoryResetPause)));
  step(PowerOff(context));
  return failed ? Envelope::Failure(500, kMessageInternal).PutDirect() : Success();
}

http::Response ReadHostname() {
  Result<std::string> name = GetHostname();
  if (!name) return Internal(name.error());
  return DirectReply(HostnameResponse{.hostname = std::move(*name)});
}

http::Response ChangeHostname(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  const Result<HostnameRequest> body = BindJson<HostnameRequest>(request);
  if (!body) return BadRequest(body.error());
  if (body->hostname.empty()) return BadRequest(std::string("hostname missing"));
  if (const Status checked = CheckHostText("hostname", body->hostname); !checked) {
    return BadRequest(checked.error());
  }
  const Status set =
      routes.jobs.Run(request.GetContext(), kHostnameJob,
                      [&routes, name = body->hostname](const Context& job) -> Status {
                        TRY(SetHostname(job, name));
                        // The name is set; a record that lags behind is brought up to date at the
                        // next start.
                        if (routes.refresh_own_hub) routes.refresh_own_hub(job).Ignore();
                        return {};
                      });
  if (set.Is(kErrJobRunning)) return JobRunningReply(kHostnameJob);
  if (!set) return Internal(set.error());
  return Success();
}

http::Response ReadTime(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAuthenticated(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  const CivilTime now = Time::Now().Local().Civil();
  return DirectReply(
      TimeInfo{.date = fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day),
               .time = fmt::format("{:02}:{:02}:{:02}", now.hour, now.minute, now.second)});
}

http::Response ReadTimezone(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAuthenticated(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<std::string> zone = GetTimezone(request.GetContext());
  if (!zone) return Internal(zone.error());
  Result<std::vector<std::string>> zones = ListTimezones(request.GetContext());
  if (!zones) return Internal(zones.error());
  return DirectReply(
      GetTZResponse{.timezone = std::move(*zone), .available_timezones = std::move(*zones)});
}

http::Response ChangeTimezone(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  const Result<SetTZRequest> body = BindJson<SetTZRequest>(request);
  if (!body) return BadRequest(body.error());
  if (body->timezone.empty()) return BadRequest(std::string("timezone missing"));
  if (const Status checked = CheckHostText("timezone", body->timezone); !checked) {
    return BadRequest(checked.error());
  }
  const HostCommandResult set = SetTimezone(request.GetContext(), body->timezone);
  return RestartAfter(set.status, set.output, routes);
}

http::Response ReadSSH(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAuthenticated(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  // A state that cannot be read is shown as off.
  return DirectReply(EnabledResponse{.enabled = GetSSH(request.GetContext()).value_or(false)});
}

http::Response ChangeSSH(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  const Result<EnabledRequest> body = BindJson<EnabledRequest>(request);
  if (!body) return BadRequest(body.error());
  // Also when SSH already was so, the host restarts: the client expects it.
  const HostCommandResult set = SetSSH(request.GetContext(), body->enabled);
  return RestartAfter(set.status, set.output, routes);
}

std::string UnitFile(const ServiceModes& modes) {
  return UnitFilePath(modes.Host().IsHub(), modes.Host().IsHubX64());
}

http::Response ReadDeveloperSettings(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  return DirectReply(GetDeveloperSettings(UnitFile(routes.modes)));
}

http::Response ChangeDeveloperSettings(http::Request& request, const SystemRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  const Result<DeveloperSettings> body = BindJson<DeveloperSettings>(request);
  if (!body) return BadRequest(body.error());
  return RestartAfter(UpdateDeveloperSettings(UnitFile(routes.modes), *body), {}, routes);
}

}  // namespace

void AddSystemRoutes(http::Router& api, const SystemRoutes& routes) {
  const auto bind = [&routes](http::Response (*handler)(http::Request&, const SystemRoutes&)) {
    return [&routes, handler](http::Request& request) -> Result<http::Response> {
      return handler(request, routes);
    };
  };
  api.Post("/powerOff", [&routes](http::Request& request) -> Result<http::Response> {
    return Power(request, routes, PowerOff);
  });
  api.Post("/reboot", [&routes](http::Request& request) -> Result<http::Response> {
    return Power(request, routes, Reboot);
  });
  api.Get("/getHostname", [](http::Request&) -> Result<http::Response> { return ReadHostname(); });
  api.Get("/getDeveloperSettings", bind(ReadDeveloperSettings));
  api.Post("/updateDeveloperSettings", bind(ChangeDeveloperSettings));
  if (!routes.modes.Host().IsHub()) return;
  api.Post("/factoryReset", bind(FactoryResetHub));
  api.OutlivingClients().Post("/setHostname", bind(ChangeHostname));
  api.Get("/getTime", bind(ReadTime));
  api.Get("/getTimezone", bind(ReadTimezone));
  api.Post("/setTimezone", bind(ChangeTimezone));
  api.Get("/getSSH", bind(ReadSSH));
  api.Post("/setSSH", bind(ChangeSSH));
}

}  // namespace velmor::admin
