// The record by which a hub tells its coordinator how it is doing: the control manager makes it,
// serves it and posts it each minute; the coordinator stamps it with the time of its arrival and
// keeps the latest one with the managed hub. Below it, the post and its answer.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "value/record.h"

namespace velmor::coordinator {

struct LayerStatus {
  std::string area_name;
  std::string layer_name;
  uint64_t device_count = 0;

  static constexpr auto kFields = Fields(Field("areaName", &LayerStatus::area_name),
                                         Field("layerName", &LayerStatus::layer_name),
                                         Field("deviceCount", &LayerStatus::device_count));
};

// The CPU's shares are percentages since the boot and the sizes are GiB, to two decimals. The
// coordinator keeps them in single precision and writes them in the shortest form that reads
// back; a hub always fills them, other senders may leave them null.
struct VssStatus {
  std::optional<std::string> update_time;  // Set by the coordinator on arrival; a hub sends none.
  uint64_t system_uptime = 0;              // Seconds since the start of the control manager.
  std::optional<float> cpu_user;
  std::optional<float> cpu_system;
  std::optional<float> free_memory;
  std::optional<float> used_memory;
  std::optional<float> free_storage;
  std::optional<float> used_storage;
  std::vector<LayerStatus> layers;
  uint64_t action_count = 0;
  uint64_t executed_action_count = 0;  // Not counted, but coordinators expect it.
  uint64_t record_count = 0;
  uint64_t block_count = 0;  // Likewise.

  static constexpr auto kFields = Fields(
      Field("updateTime", &VssStatus::update_time).OmitEmpty(),
      Field("systemUptime", &VssStatus::system_uptime), Field("cpuUser", &VssStatus::cpu_user),
      Field("cpuSystem", &VssStatus::cpu_system), Field("freeMemory", &VssStatus::free_memory),
      Field("usedMemory", &VssStatus::used_memory), Field("freeStorage", &VssStatus::free_storage),
      Field("usedStorage", &VssStatus::used_storage),
      Field("layers", &VssStatus::layers).OmitEmpty(),
      Field("actionCount", &VssStatus::action_count),
      Field("executedActionCount", &VssStatus::executed_action_count),
      Field("dbRecordCount", &VssStatus::record_count),
      Field("bcBlockCount", &VssStatus::block_count));
};

// What a hub posts: its identity on the coordinator, and its status.
struct StatusReport {
  std::string hub_id;
  VssStatus status;

  static constexpr auto kFields =
      Fields(Field("vssId", &StatusReport::hub_id), Field("status", &StatusReport::status));
};

// What the coordinator answers: when its business calendars last changed, so that the hub knows
// whether to fetch them; empty while there are none.
struct StatusAnswer {
  std::string calendars_updated_at;

  static constexpr auto kFields =
      Fields(Field("calendar_last_updated_at", &StatusAnswer::calendars_updated_at));
};

}  // namespace velmor::coordinator
