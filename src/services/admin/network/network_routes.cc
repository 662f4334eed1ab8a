#include "services/admin/network/network_routes.h"

#include <algorithm>

#include "base/text.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/host/host_values.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
// The changes of the network that take several steps on the host, one at a time. Cut short, the
// Wi-Fi change could leave the hub with its access point turned off and no flag for the client
// mode, and an LTE change with the link's unit or firewall rules out of step with their records.
constexpr std::string_view kNetworkJob = "network";
// The longest SSID that an access point takes, in bytes.
constexpr size_t kLongestSsid = 32;

struct NicStat {
  bool wifi = false;
  bool wired = false;
  static constexpr auto kFields =
      Fields(Field("wifi", &NicStat::wifi), Field("wired", &NicStat::wired));
};

// The web interface has always been told that the clock is in sync.
struct NICSettingsReply {
  std::string time_sync_stat = "true";
  GeneralNICSettings settings;
  static constexpr auto kFields = Fields(Field("timeSyncStat", &NICSettingsReply::time_sync_stat),
                                         Embed(&NICSettingsReply::settings));
};

struct WiFiSettingResponse {
  int code = 0;
  static constexpr auto kFields = Fields(Field("code", &WiFiSettingResponse::code));
};

struct CountryRequest {
  std::string country;
  static constexpr auto kFields = Fields(Field("country", &CountryRequest::country));
};

// The LTE route's body: the keys of both records at one level.
struct LTESettingsRequest {
  LTESettings lte;
  WiFiSettings hotspot;
  static constexpr auto kFields =
      Fields(Embed(&LTESettingsRequest::lte), Embed(&LTESettingsRequest::hotspot));
};

struct ConnectRequest {
  std::optional<bool> connect;
  static constexpr auto kFields = Fields(Field("connect", &ConnectRequest::connect));
};

struct NameRequest {
  std::string name;
  static constexpr auto kFields = Fields(Field("name", &NameRequest::name));
};

template <typename T>
http::Response JsonReply(const T& value) {
  Result<std::string> body = json::Encode(value);
  if (!body) return BareReply(500, kMessageInternal, body.error());
  return http::ContentResponse(kJsonType, std::move(*body));
}

http::Response NullReply() { return http::ContentResponse(kJsonType, "null"); }
http::Response OkReply() { return Envelope(200, "OK").PutDirect(); }

http::Response BadRequest(const Detail& logged = {}) {
  return Envelope::Failure(400, kMessageBadRequest).Log(logged).PutDirect();
}
http::Response InternalError(const Error& error) {
  return Envelope::Failure(500, kMessageInternal).Log(error).PutDirect();
}
// A bare refusal whose message is also its log line.
http::Response Refuse(int code, std::string_view message) {
  return Envelope::Failure(code, message).LogPutDirect();
}

void LogOutputInDebug(const ServiceModes& modes, std::string_view output) {
  if (modes.Debug() && !output.empty()) ServiceLog()->Print(output);
}

// Whether every value that is present keeps to the one line of the settings file or of
// "apmode.conf" that will hold it.
bool OnOneLine(
    std::initializer_list<std::pair<std::string_view, const std::optional<std::string>*>> values) {
  return std::ranges::all_of(values, [](const auto& named) {
    return !*named.second || CheckHostLine(named.first, **named.second);
  });
}

// The checks of the address part that both interface routes share; a refusal, or none.
std::optional<http::Response> CheckAddressSettings(const NICSettings& settings) {
  if (settings.method != "auto" && settings.method != "manual") {
    return BadRequest(std::string("invalid method"));
  }
  if (settings.method == "manual" && (!settings.address || !settings.dns || !settings.gateway)) {
    return BadRequest(std::string("missing address/dns/gateway"));
  }
  if (!OnOneLine({{"address", &settings.address},
                  {"dns", &settings.dns},
                  {"gateway", &settings.gateway}})) {
    return Envelope::Failure(400, kMessageBadRequest).PutDirect();
  }
  return std::nullopt;
}

// The two reads of the interface: its kind alone, or all its settings.
http::Handler ReadNICSettings(const NetworkRouteContext& context, bool flags_only) {
  return [&context, flags_only](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAuthenticated(context.access, request);
    if (!caller) return caller.refusal;
    InterfaceReading reading = context.interfaces.GetNICSettings(request.GetContext());
    LogOutputInDebug(context.modes, reading.output);
    if (!reading.status) return InternalError(reading.status.error());
    if (flags_only) {
      return JsonReply(NicStat{.wifi = reading.settings.type == "wifi",
                               .wired = reading.settings.type == "wired"});
    }
    // In LTE mode this is the hotspot's passphrase, which only those who may change it see.
    if (caller.user->role != kRoleAdmin) reading.settings.wifi.password.reset();
    return JsonReply(NICSettingsReply{.settings = std::move(reading.settings)});
  };
}

http::Handler GetNICEnabled(const NetworkRouteContext& context) {
  return ReadNICSettings(context, true);
}

http::Handler GetNICSettings(const NetworkRouteContext& context) {
  return ReadNICSettings(context, false);
}

http::Handler UpdateNICSettings(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAdmin(context.access, request);
    if (!caller) return caller.refusal;
    const Result<NICSettings> body = BindJson<NICSettings>(request);
    if (!body) return BadRequest(body.error());
    if (body->method.empty()) return BadRequest(std::string("missing method"));
    if (std::optional<http::Response> refusal = CheckAddressSettings(*body)) return *refusal;
    // As with the wireless settings, the script and the restart after it are a job, so that a
    // change whose client has left is not cut off halfway.
    auto ran = std::make_shared<HostCommandResult>();
    const Status changed = context.jobs.Run(
        request.GetContext(), kNetworkJob, [&context, ran, settings = *body](const Context& job) {
          *ran = context.interfaces.UpdateNICSettings(job, settings);
          if (ran->status) context.start_reboot();
          return ran->status;
        });
    if (changed.Is(kErrJobRunning)) return JobRunningReply(kNetworkJob);
    // The output is whole once the job has ended, which a client that left did not wait for.
    if (!request.GetContext().Done()) LogOutputInDebug(context.modes, ran->output);
    if (!changed) return InternalError(changed.error());
    return NullReply();
  };
}

http::Handler UpdateWiFiSettings(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAdmin(context.access, request);
    if (!caller) return caller.refusal;
    const Result<WiFiSettings> body = BindJson<WiFiSettings>(request);
    if (!body) return BadRequest(body.error());
    if (!body->ssid || !body->password || body->nic.method.empty()) {
      return BadRequest(std::string("missing ssid/password/method"));
    }
    if (std::optional<http::Response> refusal = CheckAddressSettings(body->nic)) return *refusal;
    if (!OnOneLine({{"ssid", &body->ssid}, {"password", &body->password}})) {
      return Envelope::Failure(400, kMessageBadRequest).PutDirect();
    }
    // The hub restarts whatever the script said: its outcome is only reported. The restart is part
    // of the job, so that a change whose client has left still takes effect.
    auto ran = std::make_shared<WiFiScriptOutcome>();
    const Status changed = context.jobs.Run(request.GetContext(), kNetworkJob,
                                            [&context, ran, settings = *body](const Context& job) {
                                              *ran = context.interfaces.InitWifi(job, settings);
                                              if (ran->status) context.start_reboot();
                                              return ran->status;
                                            });
    if (changed.Is(kErrJobRunning)) return JobRunningReply(kNetworkJob);
    if (!changed) return InternalError(changed.error());
    LogOutputInDebug(context.modes, ran->output);
    return JsonReply(WiFiSettingResponse{.code = ran->exit_code});
  };
}

http::Handler GetWiFiCountry(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAuthenticated(context.access, request);
    if (!caller) return caller.refusal;
    const std::optional<WiFiCountry>& country = context.radio.Country();
    return country ? JsonReply(*country) : NullReply();
  };
}

http::Handler SetWiFiCountry(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAdmin(context.access, request);
    if (!caller) return caller.refusal;
    const Result<CountryRequest> body = BindJson<CountryRequest>(request);
    if (!body) return BadRequest(body.error());
    if (body->country.empty()) return BadRequest(std::string("country missing"));
    // No country is named so; refused here, the name stays out of the log line.
    if (const Status checked = CheckHostText("country", body->country); !checked) {
      return BadRequest(checked.error());
    }
    // The country's script and the restart after it are a job, as a network change is, so that a
    // client that leaves cuts neither off.
    const Status set =
        context.jobs.Run(request.GetContext(), kNetworkJob,
                         [&context, country = body->country](const Context& job) -> Status {
                           TRY(context.radio.SetWiFiCountry(job, country));
                           context.start_reboot();
                           return Status();
                         });
    if (set.Is(kErrJobRunning)) return JobRunningReply(kNetworkJob);
    if (!set) return BadRequest(set.error());
    return NullReply();
  };
}

http::Handler ListESSIDs(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAuthenticated(context.access, request);
    if (!caller) return caller.refusal;
    const Result<std::vector<std::string>> ssids = context.radio.ListESSIDs(
        request.GetContext(), context.modes.Host().IsHubX64(), context.modes.Debug());
    if (!ssids) return InternalError(ssids.error());
    return JsonReply(*ssids);
  };
}

http::Handler UpdateLTESettings(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAdmin(context.access, request);
    if (!caller) return caller.refusal;
    const Result<LTESettingsRequest> body = BindJson<LTESettingsRequest>(request);
    if (!body) return BadRequest(body.error());
    if (!body->lte.lte_mode) return Refuse(400, "missing lteMode");
    if (!OnOneLine({{"selectedAPN", &body->lte.selected_apn},
                    {"ssid", &body->hotspot.ssid},
                    {"password", &body->hotspot.password}}) ||
        (body->hotspot.ssid && body->hotspot.ssid->size() > kLongestSsid)) {
      return Envelope::Failure(400, kMessageBadRequest).PutDirect();
    }
    // Also when nothing changed: the web interface expects the restart.
    const HostCommandResult ran =
        RunHostJob(context.jobs, request.GetContext(), kNetworkJob,
                   [&context, lte = body->lte, hotspot = body->hotspot](const Context& job) {
                     HostCommandResult done = context.lte->UpdateLTESettings(job, lte, hotspot);
                     if (done.status) context.start_reboot();
                     return done;
                   });
    if (ran.status.Is(kErrJobRunning)) return JobRunningReply(kNetworkJob);
    LogOutputInDebug(context.modes, ran.output);
    if (!ran.status) return InternalError(ran.status.error());
    return OkReply();
  };
}

http::Handler UpdateLTEPortSettings(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAdmin(context.access, request);
    if (!caller) return caller.refusal;
    const Result<LTEPortSettings> body = BindJson<LTEPortSettings>(request);
    if (!body) return BadRequest(body.error());
    const HostCommandResult ran =
        RunHostJob(context.jobs, request.GetContext(), kNetworkJob,
                   [&context, ports = *body](const Context& job) {
                     return context.lte->UpdateLTEPortSettings(job, ports);
                   });
    if (ran.status.Is(kErrJobRunning)) return JobRunningReply(kNetworkJob);
    LogOutputInDebug(context.modes, ran.output);
    if (!ran.status) return InternalError(ran.status.error());
    return OkReply();
  };
}

http::Handler ConnectLTE(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAdmin(context.access, request);
    if (!caller) return caller.refusal;
    const Result<ConnectRequest> body = BindJson<ConnectRequest>(request);
    if (!body) return Envelope::Failure(400, kMessageBadRequest, body.error()).LogPutDirect();
    const HostCommandResult ran =
        RunHostJob(context.jobs, request.GetContext(), kNetworkJob,
                   [&context, connect = body->connect.value_or(true)](const Context& job) {
                     return context.lte->ConnectLTE(job, connect);
                   });
    if (ran.status.Is(kErrJobRunning)) return JobRunningReply(kNetworkJob);
    LogOutputInDebug(context.modes, ran.output);
    if (!ran.status) return InternalError(ran.status.error());
    return OkReply();
  };
}

// A refusal of an APN name whose own file could not lie in the APN folder: one that climbs out of
// it, holds a control character or is too long for a file name. It is refused before the list is
// written, so that the list never names an APN without its file.
std::optional<http::Response> CheckAPNName(std::string_view name) {
  if (const Status checked = CheckHostFileName("apn name", APN::FilenameOf(name)); !checked) {
    return BadRequest(checked.error());
  }
  return std::nullopt;
}

http::Response APNChangeReply(const Status& changed) {
  if (changed) return OkReply();
  if (changed.error().Is(kErrCannotModifyPreinstalledAPN)) return Refuse(403, kMessageForbidden);
  return InternalError(changed.error());
}

http::Handler GetLTEAPN(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAuthenticated(context.access, request);
    if (!caller) return caller.refusal;
    const Result<NameRequest> body = BindJson<NameRequest>(request);
    if (!body) return BadRequest(body.error());
    if (body->name.empty()) return Refuse(400, "missing name");
    Result<std::optional<APN>> apn = context.apns->GetLTEAPN(body->name);
    if (!apn) return InternalError(apn.error());
    if (!*apn) return Refuse(404, kMessageNotFound);
    // The carrier's password goes only to those who may change it.
    if (caller.user->role != kRoleAdmin) (*apn)->password.clear();
    return JsonReply(**apn);
  };
}

http::Handler UpdateLTEAPN(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAdmin(context.access, request);
    if (!caller) return caller.refusal;
    Result<APN> body = BindJson<APN>(request);
    if (!body) return BadRequest(body.error());
    if (body->name.empty()) return Refuse(400, "missing 'apn name'");
    if (body->host.empty()) return Refuse(400, "missing 'apn'");
    if (std::optional<http::Response> refusal = CheckAPNName(body->name)) return *refusal;
    return APNChangeReply(context.apns->UpdateLTEAPN(std::move(*body)));
  };
}

http::Handler DeleteLTEAPN(const NetworkRouteContext& context) {
  return [&context](http::Request& request) -> Result<http::Response> {
    const AccessGate caller = RequireAdmin(context.access, request);
    if (!caller) return caller.refusal;
    const Result<NameRequest> body = BindJson<NameRequest>(request);
    if (!body) return BadRequest(body.error());
    if (body->name.empty()) return Refuse(400, "missing 'name'");
    if (std::optional<http::Response> refusal = CheckAPNName(body->name)) return *refusal;
    return APNChangeReply(context.apns->DeleteLTEAPN(body->name));
  };
}

}  // namespace

void AddNetworkRoutes(http::Router& api, const NetworkRouteContext& context) {
  http::Router maintenance = api.OutlivingClients();
  api.Get("/getWiFiCountry", GetWiFiCountry(context));
  maintenance.Post("/setWiFiCountry", SetWiFiCountry(context));
  api.Get("/getNICEnabled", GetNICEnabled(context));
  api.Get("/getNICSettings", GetNICSettings(context));
  api.Get("/listESSIDs", ListESSIDs(context));
  maintenance.Post("/updateWiFiSettings", UpdateWiFiSettings(context));
  maintenance.Post("/updateNICSettings", UpdateNICSettings(context));
  if (context.lte == nullptr || context.apns == nullptr) return;
  maintenance.Post("/updateLTESettings", UpdateLTESettings(context));
  maintenance.Post("/updateLTEPortSettings", UpdateLTEPortSettings(context));
  api.Post("/getLTEAPN", GetLTEAPN(context));
  api.Post("/updateLTEAPN", UpdateLTEAPN(context));
  api.Post("/deleteLTEAPN", DeleteLTEAPN(context));
  maintenance.Post("/connectLTE", ConnectLTE(context));
}

}  // namespace velmor::admin
