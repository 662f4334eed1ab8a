/*
 * Builds one summary for each node of the registry's servers and cameras, and gives it a layout
 * for each binding whose device is that node.
 */
#include "devices/analytics/summaries.h"

#include "base/text.h"

namespace velmor::analytics {

Result<std::vector<devices::DeviceSummary>> DeviceSummaries(const Registry& registry) {
  std::vector<Server> devices = registry.Servers();
  for (Server& camera : registry.Cameras()) devices.push_back(std::move(camera));
  // Held until the end because `bindings` refers into it; its `listed` status is checked before
  // those bindings are used.
  const std::shared_ptr<const Caches> caches = registry.Snapshot();
  TRY(caches->listed);
  const std::vector<BoundServer>& bindings = caches->bindings;

  std::vector<devices::DeviceSummary> summaries;
  for (const Server& device : devices) {
    for (const Node& node : device.nodes) {
      devices::DeviceSummary& summary =
          summaries.emplace_back(node.id, node.name, AsciiUpper(device.type));
      for (const BoundServer& binding : bindings) {
        if (binding.device_id == node.id) {
          summary.layouts.push_back({binding.area_id, binding.layer_id, binding.virtual_device_id});
        }
      }
    }
  }
  return summaries;
}

}  // namespace velmor::analytics
