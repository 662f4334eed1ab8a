#include "devices/serial/family/component.h"

namespace velmor::serial {

void Component::AddDataEventObserver(EventObserver& observer) {
  const std::lock_guard lock(mutex_);
  observers_.push_back(&observer);
}

void Component::SetDeviceBasics(const std::vector<DeviceBasic>& basics) {
  const std::lock_guard lock(mutex_);
  infos_.clear();
  for (const DeviceBasic& basic : basics) infos_.insert_or_assign(basic.device_id, basic);
}

void Component::UpdateDeviceBasic(const DeviceBasic& basic) {
  {
    const std::lock_guard lock(mutex_);
    infos_.insert_or_assign(basic.device_id, basic);
  }
  for (const std::shared_ptr<Device>& device : ListDevices()) {
    if (device->GetDeviceId() == basic.device_id) ReloadInfo(*device);
  }
}

void Component::ReloadInfos() const {
  for (const std::shared_ptr<Device>& device : ListDevices()) ReloadInfo(*device);
}

void Component::ReloadInfo(Device& device) const {
  // Under the lock, so that of two reloads at once the older record cannot arrive last.
  const std::lock_guard lock(mutex_);
  const auto found = infos_.find(device.GetDeviceId());
  if (found != infos_.end()) device.SetDeviceBasic(found->second);
}

std::vector<DeviceBasic> Component::GetDeviceBasics() const {
  const std::lock_guard lock(mutex_);
  std::vector<DeviceBasic> basics;
  basics.reserve(infos_.size());
  for (const auto& [device_id, basic] : infos_) basics.push_back(basic);
  return basics;
}

void Component::RegisterObservers(EventNotifier& notifier) const {
  // Not under the lock: a unit that has started may be delivering an event already, whose
  // observer can come back here, as the stored records do when a model is learnt.
  std::vector<EventObserver*> observers;
  {
    const std::lock_guard lock(mutex_);
    observers = observers_;
  }
  for (EventObserver* observer : observers) notifier.Register(*observer);
}

}  // namespace velmor::serial
