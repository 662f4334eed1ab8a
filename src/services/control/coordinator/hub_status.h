// The record by which a hub tells its coordinator how it is doing.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/control/actions/action_store.h"
#include "services/control/layout/layout_service.h"
#include "services/control/readings/sensor_database.h"

namespace velmor::control {

struct LayerStatus {
  std::string area_name;
  std::string layer_name;
  uint64_t device_count = 0;

  static constexpr auto kFields = Fields(Field("areaName", &LayerStatus::area_name),
                                         Field("layerName", &LayerStatus::layer_name),
                                         Field("deviceCount", &LayerStatus::device_count));
};

// The CPU's shares are percentages since the boot and the sizes are GiB, all to two decimals.
struct HubStatus {
  uint64_t system_uptime = 0;  // Seconds since the start of the control manager.
  double cpu_user = 0;
  double cpu_system = 0;
  double free_memory = 0;
  double used_memory = 0;
  double free_storage = 0;
  double used_storage = 0;
  std::vector<LayerStatus> layers;
  uint64_t action_count = 0;
  uint64_t executed_action_count = 0;  // Not counted, but coordinators expect it.
  uint64_t record_count = 0;
  uint64_t block_count = 0;  // Likewise.

  static constexpr auto kFields = Fields(
      Field("systemUptime", &HubStatus::system_uptime), Field("cpuUser", &HubStatus::cpu_user),
      Field("cpuSystem", &HubStatus::cpu_system), Field("freeMemory", &HubStatus::free_memory),
      Field("usedMemory", &HubStatus::used_memory), Field("freeStorage", &HubStatus::free_storage),
      Field("usedStorage", &HubStatus::used_storage),
      Field("layers", &HubStatus::layers).OmitEmpty(),
      Field("actionCount", &HubStatus::action_count),
      Field("executedActionCount", &HubStatus::executed_action_count),
      Field("dbRecordCount", &HubStatus::record_count),
      Field("bcBlockCount", &HubStatus::block_count));
};

// What a status is made of, besides the machine's own figures.
struct StatusSources {
  // Any thread may call this. A source that fails is logged, and leaves its figures 0.
  HubStatus CreateStatus(const Context& context) const;

  const LayoutService& layout;
  SensorDatabase& readings;
  const ActionStore& actions;
};

}  // namespace velmor::control
