#include "devices/serial/watcher/registrar.h"

#include <algorithm>

#include "platform/log/log.h"

namespace velmor::serial {
namespace {

constexpr int kMissesUntilRemoval = 2;

}  // namespace

void Registrar::EntriesReceived(const Context& context, std::span<const DeviceEntry> entries) {
  RemoveMissing(entries);
  for (const DeviceEntry& entry : entries) Register(context, entry);
}

void Registrar::RemoveMissing(std::span<const DeviceEntry> entries) {
  for (auto& [id, port] : ports_) {
    const bool listed = std::ranges::find(entries, id, &DeviceEntry::id) != entries.end();
    port.misses = listed ? 0 : port.misses + 1;
    if (port.misses == kMissesUntilRemoval && port.component != nullptr) port.component->Remove(id);
  }
  std::erase_if(ports_, [](const auto& port) { return port.second.misses == kMissesUntilRemoval; });
}

void Registrar::Register(const Context& context, const DeviceEntry& entry) {
  const bool is_new = !ports_.contains(entry.id);
  Port& port = ports_[entry.id];
  if (port.component != nullptr && port.component->HasHungUp(entry.id)) {
    port.component->Remove(entry.id);
    port.awaits_return = true;
  }
  if (!is_new && !port.awaits_return) return;

  // What comes back on a port may be another kind of device.
  port.component = component_for_(entry.type);
  // One that does not open is tried again only once it has been unplugged and plugged in.
  port.awaits_return = false;
  const Status added = port.component != nullptr ? port.component->Add(context, entry) : Status();
  if (!added) log::With("error", added.error()).Error("fail to add device {}", entry.id);
}

}  // namespace velmor::serial
