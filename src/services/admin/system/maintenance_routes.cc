#include "services/admin/system/maintenance_routes.h"

#include "base/file.h"
#include "base/path.h"
#include "platform/proxy/proxy_config.h"
#include "platform/rest/replies.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/host_waits.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"
#include "services/admin/system/maintenance.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kFirmwareJob = "firmware";

struct AutoShutdownConfig {
  bool enabled = false;
  std::string at;

  static constexpr auto kFields =
      Fields(Field("enabled", &AutoShutdownConfig::enabled), Field("at", &AutoShutdownConfig::at));
};

struct ZigbeeVersionsResponse {
  std::string latest;
  std::string installed;
  std::string suggestion;

  static constexpr auto kFields = Fields(Field("latest", &ZigbeeVersionsResponse::latest),
                                         Field("installed", &ZigbeeVersionsResponse::installed),
                                         Field("suggestion", &ZigbeeVersionsResponse::suggestion));
};

// The passwords are shown in the clear to administrators, whose next change sends the whole
// record back: masking them here would wipe them. Logs and request dumps mask them.
struct ProxyPropertiesResponse {
  bool is_supported = false;
  ProxyConfig config;

  static constexpr auto kFields =
      Fields(Field("IsSupported", &ProxyPropertiesResponse::is_supported),
             Embed(&ProxyPropertiesResponse::config));
};

http::Response Internal(const Detail& cause) { return BareReply(500, kMessageInternal, cause); }

// A failure whose cause the reply names too: "invalid request parameters, ...".
http::Response Naming(int code, std::string_view message, const Error& cause) {
  return Envelope::Failure(code, message, cause).LogPutDirect();
}

Result<http::Response> GetAutoShutdown(const MaintenanceRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAuthenticated(routes.access, request); !caller) {
    return caller.refusal;
  }
  const Result<AutoShutdown> config = GetAutoShutdownConfig();
  if (!config) return Internal(config.error());
  return JsonResponse(AutoShutdownConfig{.enabled = config->enabled,
                                         .at = config->at ? FormatTimeOfDay(*config->at) : ""});
}

Result<http::Response> SetAutoShutdown(const MaintenanceRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  const Result<AutoShutdownConfig> asked = BindJson<AutoShutdownConfig>(request);
  if (!asked) return Naming(400, kMessageBadRequest, asked.error());
  // Even switching off needs a time, which the crontab line keeps.
  const Result<TimeOfDay> at = ParseTimeOfDay(asked->at);
  if (!at) return Naming(400, kMessageBadRequest, at.error());
  if (const Status updated = UpdateAutoShutdownConfig(asked->enabled, *at); !updated) {
    return Naming(500, kMessageInternal, updated.error());
  }
  return DirectReply(std::string("OK"));
}

Result<http::Response> GetZigbeeVersions(const MaintenanceRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAuthenticated(routes.access, request); !caller) {
    return caller.refusal;
  }
  const ZigbeeVersionsRun run = ListZigbeeVersions(request.GetContext());
  if (!run.status || run.versions.latest.empty()) {
    http::Response failed =
        run.status ? BareReply(500, kMessageInternal) : Internal(run.status.error());
    ServiceLog()->Print(run.output);
    return failed;
  }
  return JsonResponse(ZigbeeVersionsResponse{.latest = run.versions.latest,
                                             .installed = run.versions.installed,
                                             .suggestion = run.versions.suggestion});
}

Result<http::Response> UpdateFirmware(const MaintenanceRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  // A flash cut short can leave the dongle without firmware: it runs to its end, and one at a time.
  auto output = std::make_shared<std::string>();
  const Status flashed =
      routes.jobs.Run(request.GetContext(), kFirmwareJob, [output](const Context& job) {
        HostCommandResult run = UpdateZigbeeFirmware(job);
        *output = std::move(run.output);
        return run.status;
      });
  if (flashed.Is(kErrJobRunning)) return JobRunningReply(kFirmwareJob);
  if (!flashed) {
    http::Response failed = Internal(flashed.error());
    // None while the job still runs, for a client that has left.
    if (request.GetContext().Check()) ServiceLog()->Print(*output);
    return failed;
  }
  return Envelope(200, kMessageSuccess).PutDirect();
}

Result<http::Response> GetProxyProperties(const MaintenanceRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  ProxyPropertiesResponse response;
  if (Result<ProxyConfig> config = LoadProxyConfig(ProxyConfFile())) {
    response = {.is_supported = true, .config = std::move(*config)};
  }
  return JsonResponse(response);
}

Result<http::Response> SetProxyProperties(const MaintenanceRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  // Only where the settings exist and hold together can they be changed.
  if (const Result<ProxyConfig> existing = LoadProxyConfig(ProxyConfFile()); !existing) {
    return BareReply(501, "not implemented", existing.error());
  }
  http::Response busy;
  std::optional<CommandFlag> flag = MarkDockerCmdRunning(routes.commands, busy);
  if (!flag) return busy;
  // The body is the whole record: what it leaves out is off or empty.
  const Result<ProxyConfig> asked = BindJson<ProxyConfig>(request);
  if (!asked) return BareReply(400, kMessageBadRequest, asked.error());
  // A proxy address that does not parse would be saved and answered "OK", and every manager would
  // then go without a proxy, each logging why at its start.
  if (const Result<http::ProxyChooser> chooser = MakeProxyChooser(*asked); !chooser) {
    return BareReply(400, kMessageBadRequest, chooser.error());
  }
  // Once the settings are saved the containers must come back on them, whether or not the client
  // waits: a restart cut short would leave them stopped.
  auto held = std::make_shared<CommandFlag>(std::move(*flag));
  const Status changed = routes.jobs.Run(request.GetContext(), kContainersJob,
                                         [&routes, held, config = *asked](const Context& job) {
                                           Status done = SaveProxyConfig(ProxyConfFile(), config);
                                           if (done) {
                                             routes.drop_outside_clients();
                                             done = routes.restart_loomix(job);
                                           }
                                           held->Release();
                                           return done;
                                         });
  if (changed.Is(kErrJobRunning)) return JobRunningReply(kContainersJob);
  if (!changed) return Internal(changed.error());
  return DirectReply(std::string("OK"));
}

// The archive is written into the reply as the logs are read, so that no download leaves a file
// behind, whatever becomes of it, and downloads at once cost no room on the disk.
Result<http::Response> DownloadSupportLog(const MaintenanceRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAuthenticated(routes.access, request); !caller) {
    return caller.refusal;
  }
  if (const Status ready = CheckLogFolders(); !ready) return Internal(ready.error());
  http::Response response = http::StreamResponse(
      "application/octet-stream", [](http::BodyWriter& body) { return WriteSupportLog(body); });
  response.headers.Set("Content-Description", "File Transfer");
  response.headers.Set("Content-Transfer-Encoding", "binary");
  response.headers.Set("Content-Disposition", "attachment; filename=" + SupportLogName());
  response.on_failure = [](const Error& error) { return Internal(error); };
  return response;
}

}  // namespace

void AddMaintenanceRoutes(http::Router& api, const MaintenanceRoutes& routes) {
  if (routes.on_hub) {
    api.Get("/getAutoShutdownConfig",
            [&routes](http::Request& request) { return GetAutoShutdown(routes, request); });
    api.Post("/setAutoShutdownConfig",
             [&routes](http::Request& request) { return SetAutoShutdown(routes, request); });
  }
  api.Get("/getZigbeeVersions",
          [&routes](http::Request& request) { return GetZigbeeVersions(routes, request); });
  http::Router maintenance = api.OutlivingClients();
  maintenance.Get("/updateZigbeeFirmware",
                  [&routes](http::Request& request) { return UpdateFirmware(routes, request); });
  api.Get("/getProxyProperties",
          [&routes](http::Request& request) { return GetProxyProperties(routes, request); });
  maintenance.Post("/setProxyProperties", [&routes](http::Request& request) {
    return SetProxyProperties(routes, request);
  });
  api.Get("/downloadSupportLog",
          [&routes](http::Request& request) { return DownloadSupportLog(routes, request); });
}

}  // namespace velmor::admin
