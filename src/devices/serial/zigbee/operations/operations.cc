/*
 * Carries out user requests on dongles and nodes, and keeps each node's extension in step with the
 * number of links to it. A request first looks its id up through GetDongle() or Locate(), then
 * passes the work to the dongle found, and an error on the way ends it. The component calls back
 * when devices and dongles come and go. Switching on such a callback and switching on request
 * share one mutex.
 */
#include "devices/serial/zigbee/operations/operations.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "devices/serial/zigbee/models.h"
#include "platform/log/log.h"

namespace velmor::zigbee {
namespace {

constexpr uint8_t kFullSaturation = 255;
constexpr int kDefaultLevel = 127;

// Without a colour the hue stays as Color sets it by default, and without a brightness the level
// is kDefaultLevel. The model decides the scale of both.
Color ColorFor(const LightSetting& setting, std::string_view model) {
  Color color{.saturation = kFullSaturation, .brightness = kDefaultLevel};
  if (setting.color) color.hue = LightColor(*setting.color, model);
  if (setting.brightness) color.brightness = LightBrightness(*setting.brightness, model);
  return color;
}

}  // namespace

Operations::Operations(Component& component, const devices::LinkCounts& links,
                       LeaveHandler on_leave)
    : component_(component), links_(links), on_leave_(std::move(on_leave)) {
  // Done last, when the members that the callbacks use are ready. The leave handler is called
  // without a check, so it must hold a function.
  component_.SetDeviceHandler(this);
}

Result<std::shared_ptr<Dongle>> Operations::GetDongle(std::string_view dongle_id) const {
  std::shared_ptr<Dongle> dongle = component_.GetDongle(dongle_id);
  if (!dongle) return devices::kErrDeviceNotFound;
  return dongle;
}

Devices Operations::GetNodes() const {
  Devices nodes;
  for (const std::shared_ptr<Dongle>& dongle : GetDongles()) {
    std::ranges::move(dongle->GetJoinedDevices(), std::back_inserter(nodes));
  }
  return nodes;
}

Devices Operations::GetLights() const {
  Devices lights = GetNodes();
  std::erase_if(lights, [](const auto& node) { return !IsVelmorLight(node->GetModel()); });
  return lights;
}

// Takes the first dongle that has the node among its joined devices. The result owns both, so they
// stay alive while the caller works with them even if the node leaves meanwhile.
Result<Operations::Located> Operations::Locate(std::string_view device_id) const {
  for (const std::shared_ptr<Dongle>& dongle : GetDongles()) {
    if (std::shared_ptr<Device> node = dongle->GetJoinedDevice(device_id)) {
      return Located{dongle, std::move(node)};
    }
  }
  return devices::kErrDeviceNotFound;
}

Status Operations::PermitJoin(const Context& context, std::string_view dongle_id,
                              int seconds) const {
  const std::shared_ptr<Dongle> dongle = TRY(GetDongle(dongle_id));
  // If opening fails, the method returns here and no closing is scheduled.
  TRY(dongle->EnableDeviceJoining(context, seconds));
  return dongle->DisableDeviceJoiningAfter(seconds);
}

Status Operations::RemoveNode(const Context& context, std::string_view device_id) const {
  return TRY(Locate(device_id)).dongle->RemoveDevice(context, device_id);
}

Status Operations::SetNode(const Context& context, std::string_view device_id,
                           std::optional<bool> on) const {
  // The node is looked up even when there is nothing to send, so an unknown id fails either way.
  const auto [dongle, node] = TRY(Locate(device_id));
  if (on) TRY(dongle->SetDeviceOn(context, *node, *on), "fail to set device");
  return {};
}

Status Operations::SetLight(const Context& context, std::string_view device_id,
                            const LightSetting& setting) const {
  const auto [dongle, light] = TRY(Locate(device_id));
  const std::string model = light->GetModel();
  // A node that exists but is no light is reported just like one that is missing.
  if (!IsVelmorLight(model)) return devices::kErrDeviceNotFound;

  // An empty optional does not equal true, so a setting with only a brightness of 40 switches the
  // light off and its brightness is not used.
  TRY(setting.on == true ? dongle->SetLight(context, *light, ColorFor(setting, model))
                         : dongle->SetDeviceOn(context, *light, false),
      "fail to set device");
  return {};
}

void Operations::EnableNodeIfNeeded(std::string_view device_id) {
  const Result<Located> located = Locate(device_id);
  // A node that is not there yet is no error: ZigbeeDeviceExtended() reads the count when its
  // extension is made.
  if (!located) return;

  // Neither call waits for the dongle.
  const std::lock_guard lock(switching_);
  Device& node = *located->node;
  const Status switched =
      links_.DeviceLinkedCount(device_id) > 0 ? node.Enable({}) : node.Disable({});
  if (!switched) log::Error("Error when enable/disable device {}: {}", device_id, switched.error());
}

// A new device has no extension before its stored record or its model makes one, which may be
// long after it joined: that is when a bound device starts its work.
void Operations::ZigbeeDeviceExtended(Device& device) {
  const std::lock_guard lock(switching_);
  // Without links there is nothing to do, as the new extension has not been enabled here before.
  if (links_.DeviceLinkedCount(device.GetDeviceId()) == 0) return;
  if (const Status enabled = device.Enable({}); !enabled) {
    log::Error("Error when enable/disable device {}: {}", device.GetDeviceId(), enabled.error());
  }
}

void Operations::ZigbeeDeviceAdded(Device& device) {
  log::Info("Zigbee device added: {}, {}", device.GetDeviceId(), device.GetModel());
}

void Operations::ZigbeeDeviceRemoved(Device& device) {
  log::Info("Zigbee device removed: {}, {}", device.GetDeviceId(), device.GetModel());
  // Runs the caller's function on the thread that reports the removal, so a slow one holds that
  // thread up.
  on_leave_(device.GetBasic());
}

void Operations::ZigbeeDongleAdded(Dongle& dongle) {
  log::Info("Zigbee dongle added: {}", dongle.GetDeviceId());
}

void Operations::ZigbeeDongleRemoved(Dongle& dongle) {
  log::Info("Zigbee dongle removed: {}", dongle.GetDeviceId());
}

}  // namespace velmor::zigbee
