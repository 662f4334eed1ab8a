#include "devices/serial/watcher/watcher.h"

#include <vector>

#include "devices/serial/periodic_jobs.h"
#include "platform/log/log.h"

namespace velmor::serial {

void WatchDevices(const Context& context, Clock& clock, const std::string& lister,
                  const SupportedDevices& supported, Registrar& registrar) {
  const auto poll = [&] {
    std::vector<DeviceEntry> entries;
    if (const Result<std::vector<UsbDevice>> devices = GetUsbDevices(context, lister)) {
      for (const UsbDevice& device : *devices) entries.push_back(supported.EntryFor(device));
    }
    if (!context.Done()) registrar.EntriesReceived(context, entries);
  };

  const bool detailed = supported.mode == WatchMode::kDetailed;
  log::Info("{} mode is active", detailed ? "Detailed" : "Normal");
  poll();
  RunEvery(context, clock, detailed ? kDetailedPortWatch : kPortWatch, poll);
}

}  // namespace velmor::serial
