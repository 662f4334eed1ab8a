/*
 * Spawns background tasks that ask a CO2 sensor, through the shared module, for the reporting
 * config of its measured value and then set a fixed interval. The constructor starts both requests
 * as one task, while Enable() starts another that only sets the interval, so neither waits for the
 * sensor. Both kinds run in one task group under the host's lifetime, which Close() stops.
 */
#include "devices/serial/zigbee/extensions/co2.h"

#include "base/task.h"

namespace velmor::zigbee {
namespace {

constexpr Endpoint kSensorEndpoint = 2;
constexpr uint16_t kReportIntervalSeconds = 10;
constexpr Duration kRequestTimeout = 3s;

// Nothing here minds a failure: a sensor that is asleep does not answer, and is told again later.
class Co2Extension final : public Extension {
 public:
  Co2Extension(const ExtensionHost& host, DeviceId id)
      : module_(host.module),
        cluster_{id, kSensorEndpoint, kClusterCarbonDioxide},
        tasks_(host.lifetime) {
    const auto set_up = [this](const Context& context) {
      LoadAttributeReport(context);
      SetReportInterval(context);
    };
    tasks_.Spawn(set_up).Ignore();
  }

  Status Enable(const Context& /*context*/) override {
    return tasks_.Spawn([this](const Context& context) { SetReportInterval(context); });
  }

  void Close() override { tasks_.Stop(); }

 private:
  void LoadAttributeReport(const Context& context) {
    // The limit is taken anew for each request, so a slow answer here does not shorten the time
    // left for setting the interval.
    const Context limited = context.WithTimeout(kRequestTimeout);
    module_->GetDeviceReportingConfig(limited, cluster_, kAttributeMeasuredValue).Ignore();
  }

  void SetReportInterval(const Context& context) {
    // The result of the load before it is ignored, so without this check a cancelled set-up would
    // go on to the second request.
    if (context.Done()) return;

    const ReportingConfig configs[] = {{.attribute_id = kAttributeMeasuredValue,
                                        .attribute_type = kTypeSingle,
                                        .min_interval = kReportIntervalSeconds,
                                        .max_interval = kReportIntervalSeconds,
                                        .reportable_change = std::string(sizeof(float), '\0')}};
    const Context limited = context.WithTimeout(kRequestTimeout);
    module_->SetDeviceReportingConfig(limited, cluster_, configs).Ignore();
  }

  const std::shared_ptr<Module> module_;
  const DeviceCluster cluster_;
  // Declared last and so destroyed first, while `module_` and `cluster_`, which the tasks use,
  // still exist.
  TaskGroup tasks_;
};

}  // namespace

std::unique_ptr<Extension> NewCo2Extension(const ExtensionHost& host, DeviceId id) {
  return std::make_unique<Co2Extension>(host, id);
}

}  // namespace velmor::zigbee
