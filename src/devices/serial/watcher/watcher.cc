#include "devices/serial/watcher/watcher.h"

#include <vector>

#include "devices/serial/periodic_jobs.h"
#include "platform/log/log.h"

namespace velmor::serial {

void WatchDevices(const Context& context, Clock& clock, const std::string& lister,
                  const SupportedDevices& supported, Registrar& registrar) {
  const auto poll = [&] {
    // A lister that fails has seen nothing, not an empty hub: two such polls in a row would take
    // every device as unplugged, close its port and open it again at the next good one.
    const Result<std::vector<UsbDevice>> devices = GetUsbDevices(context, lister);
    if (!devices || context.Done()) return;
    std::vector<DeviceEntry> entries;
    for (const UsbDevice& device : *devices) entries.push_back(supported.EntryFor(device));
    registrar.EntriesReceived(context, entries);
  };

  const bool detailed = supported.mode == WatchMode::kDetailed;
  log::Info("{} mode is active", detailed ? "Detailed" : "Normal");
  poll();
  RunEvery(context, clock, detailed ? kDetailedPortWatch : kPortWatch, poll);
}

}  // namespace velmor::serial
