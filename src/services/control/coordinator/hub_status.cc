#include "services/control/coordinator/hub_status.h"

#include <cmath>

#include "platform/log/log.h"
#include "platform/rest/health.h"
#include "services/control/host/host.h"
#include "services/control/host/load.h"

namespace velmor::control {
namespace {

float TwoDecimals(double number) { return static_cast<float>(std::round(number * 100) / 100); }

float Gibibytes(uint64_t bytes) { return TwoDecimals(static_cast<double>(bytes) / (1 << 30)); }

template <typename T>
T OrZero(const Result<T>& figures, std::string_view name) {
  if (!figures) log::Error("Failed to get {}. err = {}", name, figures.error());
  return figures.value_or(T());
}

std::vector<coordinator::LayerStatus> LayerStatuses(const std::vector<Area>& areas) {
  std::vector<coordinator::LayerStatus> statuses;
  for (const Area& area : areas) {
    for (const Layer& layer : area.layers) {
      statuses.push_back({area.display_name, layer.display_name, layer.virtual_devices.size()});
    }
  }
  return statuses;
}

}  // namespace

coordinator::VssStatus StatusSources::CreateStatus(const Context& context) const {
  const CpuShares cpu = OrZero(ReadCpuShares(), "cpu usage");
  const MemoryUsage memory = OrZero(ReadMemoryUsage(), "memory info");
  const DiskUsage disk = OrZero(RootFolderDiskUsage(), "disk info");
  // Counted on the monotonic clock, as the service list counts it: setting the wall clock moves no
  // uptime.
  return {.system_uptime = static_cast<uint64_t>(std::max<int64_t>(Uptime().count(), 0)),
          .cpu_user = TwoDecimals(cpu.user),
          .cpu_system = TwoDecimals(cpu.system),
          .free_memory = Gibibytes(memory.available),
          .used_memory = Gibibytes(memory.used),
          .free_storage = Gibibytes(disk.free),
          .used_storage = Gibibytes(disk.used),
          .layers = LayerStatuses(OrZero(layout.ReadAreas(context), "layer status list")),
          .action_count = OrZero(actions.GetCount(), "action count"),
          .record_count = static_cast<uint64_t>(
              OrZero(readings.GetRecordCount(context), "virtual reading count"))};
}

}  // namespace velmor::control
