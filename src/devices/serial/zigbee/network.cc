/*
 * Keeps the last reported state of one network and the list of its devices, both under one mutex.
 * Reports come in through Update(), which either refreshes the state or, for another PAN, starts
 * afresh and drops the devices. Wherever devices leave the list, they are taken out under the lock
 * and retired after it is released.
 */
#include "devices/serial/zigbee/network.h"

#include <algorithm>
#include <utility>

#include "devices/serial/zigbee/protocol/module.h"
#include "platform/log/log.h"

namespace velmor::zigbee {
namespace {

constexpr Duration kLongestReset = 60s;

// The caller must hold the mutex. The result shares ownership, so the device outlives its removal
// from the list.
std::shared_ptr<Device> Find(const Devices& devices, DeviceId id) {
  const auto found = std::ranges::find(devices, id, &Device::Id);
  return found == devices.end() ? nullptr : *found;
}

}  // namespace

std::optional<NetworkState> Network::GetState() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

void Network::Update(const NetworkInfo& info) {
  std::unique_lock lock(mutex_);
  if (!state_ || state_->pan_id != info.pan_id) {
    state_ = NetworkState{.pan_id = info.pan_id, .channel = info.channel};
    // Handing over the held lock lets the new state and the emptied list appear to other threads
    // as one change.
    DropDevices(std::move(lock));
    return;
  }

  state_->channel = info.channel;
  state_->permit_join = info.permit_join;
  state_->network_created = info.network_created;
  // The limit is checked only when a report arrives. With a reset begun at 10 s, a report at 69 s
  // leaves the flag and one at 70 s clears it.
  if (clock_.Elapsed() - reset_began_ >= kLongestReset) state_->resetting = false;
}

void Network::Forget() {
  std::unique_lock lock(mutex_);
  state_.reset();
  DropDevices(std::move(lock));
}

bool Network::SetPermitJoinState(bool permit_join) {
  const std::lock_guard lock(mutex_);
  if (state_) state_->permit_join = permit_join;
  return state_.has_value();
}

bool Network::SetResettingState(bool resetting) {
  const std::lock_guard lock(mutex_);
  if (state_) state_->resetting = resetting;
  // Setting the flag again restarts the minute.
  if (resetting) reset_began_ = clock_.Elapsed();
  return state_.has_value();
}

bool Network::AddDevice(std::shared_ptr<Device> device) {
  const std::lock_guard lock(mutex_);
  if (!state_ || Find(devices_, device->Id())) return false;
  if (devices_.size() >= static_cast<size_t>(kMaxNetworkDevices)) {
    // The flag is not cleared when devices leave, so a network that fills up a second time stays
    // quiet.
    if (!std::exchange(warned_full_, true)) {
      log::Warn("Zigbee Receiver - The network holds {} devices: new devices are passed over",
                devices_.size());
    }
    return false;
  }
  devices_.push_back(std::move(device));
  return true;
}

std::shared_ptr<Device> Network::RemoveDevice(DeviceId id) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Device> device = Find(devices_, id);
  // When nothing was found this looks for a null pointer, which the list does not hold, and so
  // erases nothing.
  std::erase(devices_, device);
  lock.unlock();

  if (device) device->Retire();
  return device;
}

void Network::ClearDevices() { DropDevices(std::unique_lock(mutex_)); }

Devices Network::GetDevices() const {
  const std::lock_guard lock(mutex_);
  return devices_;
}

std::shared_ptr<Device> Network::GetDevice(DeviceId id) const {
  const std::lock_guard lock(mutex_);
  return Find(devices_, id);
}

void Network::DropDevices(std::unique_lock<std::mutex> lock) {
  // The local list keeps the devices alive until the last of them has been retired.
  const Devices dropped = std::exchange(devices_, {});
  lock.unlock();
  for (const std::shared_ptr<Device>& device : dropped) device->Retire();
}

}  // namespace velmor::zigbee
