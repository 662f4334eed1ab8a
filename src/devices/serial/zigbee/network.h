// A dongle's network as the dongle last reported it, with the devices that belong to it.

#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "devices/serial/zigbee/device.h"
#include "devices/serial/zigbee/protocol/records.h"
#include "value/record.h"

namespace velmor::zigbee {

struct NetworkState {
  int pan_id = 0;
  int channel = 0;
  bool permit_join = false;
  bool network_created = false;
  bool resetting = false;

  bool operator==(const NetworkState&) const = default;

  static constexpr auto kFields =
      Fields(Field("PanId", &NetworkState::pan_id), Field("Channel", &NetworkState::channel),
             Field("PermitJoin", &NetworkState::permit_join),
             Field("NetworkCreated", &NetworkState::network_created),
             Field("Resetting", &NetworkState::resetting));
};

// There is no network until the first Update(), and none after Forget(); it then has no devices and
// ignores changes. Devices that it drops are retired. All methods may be called from any thread.
class Network {
 public:
  explicit Network(const Clock& clock) : clock_(clock) {}

  std::optional<NetworkState> GetState() const;

  // Information about another PAN starts a new network without devices, whose flags stay clear
  // until the next. A reset that has not ended within a minute is taken to be over.
  void Update(const NetworkInfo& info);

  void Forget();

  // Each tells whether there is a network.
  bool SetPermitJoinState(bool permit_join);
  bool SetResettingState(bool resetting);

  // Tells whether the device was added: it is not when one with its id is there, nor when the
  // network holds kMaxNetworkDevices already, which is logged once.
  bool AddDevice(std::shared_ptr<Device> device);

  // Gives the device that was removed, or null.
  std::shared_ptr<Device> RemoveDevice(DeviceId id);

  void ClearDevices();

  // In the order in which they were added.
  Devices GetDevices() const;
  std::shared_ptr<Device> GetDevice(DeviceId id) const;

 private:
  // Releases the lock, since retiring a device waits for its tasks.
  void DropDevices(std::unique_lock<std::mutex> lock);

  const Clock& clock_;

  mutable std::mutex mutex_;
  std::optional<NetworkState> state_;
  Duration reset_began_{};
  Devices devices_;
  bool warned_full_ = false;
};

}  // namespace velmor::zigbee
