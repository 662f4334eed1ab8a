#include "devices/serial/enocean/component.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "devices/serial/enocean/models.h"
#include "devices/serial/port/device_core.h"

namespace velmor::enocean {

Status Component::Add(const Context& context, const serial::DeviceEntry& entry) {
  return AddEnOceanDongle(context, entry,
                          std::make_unique<serial::DeviceCore>(entry.port, entry.line));
}

Status Component::AddEnOceanDongle(const Context& context, const serial::DeviceEntry& entry,
                                   std::unique_ptr<serial::Core> core) {
  const auto dongle = std::make_shared<Dongle>(entry, std::move(core), clock_,
                                               std::bind_front(&Component::DeviceAdded, this));
  TRY(Attach(context, entry.id, dongle));

  // Announced only now, when it goes by its chip id.
  if (DeviceHandler* handler = handler_) handler->EnOceanDongleAdded(*dongle);
  dongle->ReloadDevices(GetDeviceBasics());
  return {};
}

std::vector<std::shared_ptr<serial::Device>> Component::GetAvailableDevices() const {
  std::vector<std::shared_ptr<serial::Device>> devices = ListDevices();
  std::erase_if(devices, [](const auto& device) { return !IsModelRecognised(device->GetModel()); });
  return devices;
}

std::vector<std::shared_ptr<serial::Device>> Component::ListDevices() const {
  std::vector<std::shared_ptr<serial::Device>> devices;
  for (const std::shared_ptr<Dongle>& dongle : Attached()) {
    std::ranges::copy(dongle->GetDevices(), std::back_inserter(devices));
  }
  return devices;
}

void Component::OnRemoved(Dongle& dongle) {
  if (DeviceHandler* handler = handler_) handler->EnOceanDongleRemoved(dongle);
}

void Component::DeviceAdded(Device& device) {
  ReloadInfo(device);
  if (DeviceHandler* handler = handler_) handler->EnOceanDeviceAdded(device);
}

}  // namespace velmor::enocean
