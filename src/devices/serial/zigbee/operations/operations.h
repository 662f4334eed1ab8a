// What users do with Zigbee dongles and nodes, which they name by their ids, and the rule that a
// node runs its extension only while an enabled binding refers to it.

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/common/link_counts.h"
#include "devices/serial/zigbee/component.h"

namespace velmor::zigbee {

struct LightSetting {
  std::optional<bool> on;  // Anything but true switches the light off, whatever else is set.
  std::optional<std::string> color;
  std::optional<int> brightness;  // In percent.

  static constexpr auto kFields =
      Fields(Field("On", &LightSetting::on), Field("Color", &LightSetting::color),
             Field("Brightness", &LightSetting::brightness));
};

// All methods may be called from any thread. An id that is not there fails with
// devices::kErrDeviceNotFound.
class Operations final : private DeviceHandler {
 public:
  // Called on the dongle's read loop when a node leaves its network.
  using LeaveHandler = std::function<void(const serial::DeviceBasic& node)>;

  // Becomes the handler of `component`, which must be cleared before this ends.
  Operations(Component& component, const devices::LinkCounts& links, LeaveHandler on_leave);
  ~Operations() override { component_.SetDeviceHandler(nullptr); }

  std::vector<std::shared_ptr<Dongle>> GetDongles() const { return component_.GetDongles(); }
  Result<std::shared_ptr<Dongle>> GetDongle(std::string_view dongle_id) const;

  // Those of all dongles.
  Devices GetNodes() const;
  Devices GetLights() const;

  // Opens the dongle's network for joining, and closes it again after `seconds`.
  Status PermitJoin(const Context& context, std::string_view dongle_id, int seconds) const;

  Status RemoveNode(const Context& context, std::string_view device_id) const;

  // Without `on` nothing is sent.
  Status SetNode(const Context& context, std::string_view device_id, std::optional<bool> on) const;
  Status SetLight(const Context& context, std::string_view device_id,
                  const LightSetting& setting) const;

  bool HasNode(std::string_view device_id) const { return Locate(device_id).has_value(); }

  // Applies the rule above to the node, if it is there. A failure is logged.
  void EnableNodeIfNeeded(std::string_view device_id);

 private:
  struct Located {
    std::shared_ptr<Dongle> dongle;
    std::shared_ptr<Device> node;
  };

  Result<Located> Locate(std::string_view device_id) const;

  void ZigbeeDeviceAdded(Device& device) override;
  void ZigbeeDeviceExtended(Device& device) override;
  void ZigbeeDeviceRemoved(Device& device) override;
  void ZigbeeDongleAdded(Dongle& dongle) override;
  void ZigbeeDongleRemoved(Dongle& dongle) override;

  Component& component_;
  const devices::LinkCounts& links_;
  const LeaveHandler on_leave_;
  std::mutex switching_;  // Of two switches at once, that by the newer count comes last.
};

}  // namespace velmor::zigbee
