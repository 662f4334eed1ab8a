#include "services/admin/broker/broker_routes.h"

#include "platform/rest/replies.h"
#include "services/admin/broker/broker.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/host/host_values.h"
#include "services/admin/host/small_tools.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kMessageNoCommonName = "Common Name (CN) is required";

// The broker's start and stop are one kind of job: a stop or a start cut short by a client that
// leaves would leave the broker's container half set up, or down with nobody told.
constexpr std::string_view kBrokerJob = "broker";

http::Response FreshStatus(http::Request& request) {
  return JsonResponse(GetMQTTBrokerStatus(request.GetContext()));
}

http::Response Switch(http::Request& request, const Access& access, MaintenanceJobs& jobs,
                      Status (*operation)(const Context&)) {
  AccessGate caller = RequireAuthenticatedDirect(access, request);
  if (!caller) return std::move(caller.refusal);
  const Status switched = jobs.Run(request.GetContext(), kBrokerJob, operation);
  if (switched.Is(kErrJobRunning)) return JobRunningReply(kBrokerJob);
  if (!switched) return BareReply(500, kMessageInternal, switched.error());
  return FreshStatus(request);
}

http::Response CertificateConfig(http::Request& request, const Access& access) {
  AccessGate caller = RequireAuthenticatedDirect(access, request);
  if (!caller) return std::move(caller.refusal);
  return JsonResponse(GetMQTTCertConfig(request.GetContext()));
}

http::Response Regenerate(http::Request& request, const Access& access, MaintenanceJobs& jobs) {
  AccessGate caller = RequireAdminDirect(access, request);
  if (!caller) return std::move(caller.refusal);
  Result<MQTTCertConfig> body = BindJson<MQTTCertConfig>(request);
  if (!body) return BareReply(400, kMessageBadRequest, body.error());
  if (body->cert_cn.empty()) return Envelope::Failure(400, kMessageNoCommonName).PutDirect();
  for (const auto& [name, value] :
       {std::pair{"certCN", &body->cert_cn}, std::pair{"certDNS", &body->cert_dns},
        std::pair{"certIPs", &body->cert_ips}}) {
    if (const Status checked = CheckHostText(name, *value); !checked) {
      return BareReply(400, kMessageBadRequest, checked.error());
    }
  }
  // A job of the broker's kind: the script replaces the broker's certificate and restarts it, which
  // a client that leaves must not cut off halfway, nor a start or stop of the broker meet.
  const Status generated = jobs.Run(
      request.GetContext(), kBrokerJob, [names = *std::move(body)](const Context& job) -> Status {
        TRY(GenerateMQTTCertificate(job, names.cert_cn, ParseCommaSeparated(names.cert_dns),
                                    ParseCommaSeparated(names.cert_ips)));
        // The names are kept as they were typed, for the form of the next regeneration.
        if (const Status saved = SaveMQTTCertConfig(names.cert_cn, names.cert_dns, names.cert_ips);
            !saved) {
          ServiceLog()->Print(
              fmt::format("Failed to save MQTT certificate configuration: {}", saved.error()));
        }
        return Status();
      });
  if (generated.Is(kErrJobRunning)) return JobRunningReply(kBrokerJob);
  if (!generated) return BareReply(500, "Failed to generate certificate", generated.error());
  return Envelope(200, kMessageSuccess).Put();
}

http::Response DeleteCertificate(http::Request& request, const Access& access) {
  AccessGate caller = RequireAdminDirect(access, request);
  if (!caller) return std::move(caller.refusal);
  if (const Status deleted = DeleteMQTTCertificate(request.GetContext()); !deleted) {
    return BareReply(500, "Failed to delete certificate", deleted.error());
  }
  return Envelope(200, kMessageSuccess).Put();
}

}  // namespace

void AddBrokerRoutes(http::Router& api, const Access& access, MaintenanceJobs& jobs) {
  http::Router maintenance = api.OutlivingClients();
  api.Get("/getMQTTBrokerStatus", [](http::Request& request) { return FreshStatus(request); });
  maintenance.Post("/startMQTTBroker", [&access, &jobs](http::Request& request) {
    return Switch(request, access, jobs, StartMQTTBroker);
  });
  maintenance.Post("/stopMQTTBroker", [&access, &jobs](http::Request& request) {
    return Switch(request, access, jobs, StopMQTTBroker);
  });
  api.Get("/getMQTTCertConfig",
          [&access](http::Request& request) { return CertificateConfig(request, access); });
  maintenance.Post("/regenerateMQTTCert", [&access, &jobs](http::Request& request) {
    return Regenerate(request, access, jobs);
  });
  api.Post("/deleteMQTTCert",
           [&access](http::Request& request) { return DeleteCertificate(request, access); });
}

}  // namespace velmor::admin
