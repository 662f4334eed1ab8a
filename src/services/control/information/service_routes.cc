#include "platform/rest/service_names.h"
#include "services/control/information/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

constexpr std::string_view kDefaultLanguage = "en_us";

struct ServiceInfo : HealthStatus {
  ServiceInfo(std::string_view id, uint16_t https_port, HealthStatus health)
      : HealthStatus(std::move(health)),
        name(ServiceName(id)),
        port(https_port),
        translation_keys{{"Name", KeyForServiceName(id)}} {}

  std::string name;
  uint16_t port;
  Object translation_keys;

  static constexpr auto kFields =
      Fields(Field("Name", &ServiceInfo::name), Field("Port", &ServiceInfo::port),
             Field("Status", &HealthStatus::state), Field("StartTime", &HealthStatus::start_time),
             Field("StartTimeUnix", &HealthStatus::start_time_unix),
             Field("UptimeString", &HealthStatus::uptime_string),
             Field("UptimeSeconds", &HealthStatus::uptime_seconds),
             Field("i18n", &ServiceInfo::translation_keys));
};

std::vector<ServiceInfo> ListServices(const Context& context, uint16_t own_port,
                                      const Managers& managers) {
  const struct {
    std::string_view id;
    const ServiceClient& client;
  } others[] = {
      {kTriggerManagerId, managers.trigger},
      {kActionManagerId, managers.action},
      {kSerialPortManagerId, managers.serial_port},
      {kBluetoothManagerId, managers.bluetooth},
      {kVideoManagerId, managers.video},
      {kImageProcessingManagerId, managers.ivar},
      {kMqttManagerId, managers.mqtt},
      {kAppServiceId, managers.app_service},
  };

  std::vector<ServiceInfo> services{{kControlManagerId, own_port, CurrentHealthStatus()}};
  for (const auto& [id, client] : others) {
    services.emplace_back(id, client.Port(), client.GetServiceHealth(context));
  }
  return services;
}

Result<http::Response> GetLocalization(http::Request& request) {
  const std::string language = request.QueryValue("lang");
  const Result<std::string_view> table =
      Translations(language.empty() ? kDefaultLanguage : language);
  if (table.Is(kErrLocaleNotFound)) return http::WithStatus(http::kBadRequest, table.error());
  return JsonBytesReply(std::string(TRY(table)));
}

}  // namespace

void AddServiceRoutes(const http::Router& api, uint16_t own_port, const Managers& managers) {
  http::Router routes = api;
  routes.Get("/loomixinfo/services", [own_port, &managers](http::Request& request) {
    return JsonReply(ListServices(request.GetContext(), own_port, managers));
  });
  routes.Get("/i18n/localization", GetLocalization);
}

}  // namespace velmor::control
