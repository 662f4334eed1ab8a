// The hub appliance as a feature of the service: the routes through which an administrator manages
// the hub's own system (its containers and long commands, its local MQTT broker, its network, its
// Bluetooth and sound outputs), and what several of them share: the state of the long commands, the
// control manager's client and the Bluetooth controller.

#pragma once

#include <functional>
#include <memory>

#include "services/admin/bluetooth/bluetooth_control.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/containers/containers.h"
#include "services/admin/features.h"
#include "services/admin/managers/control_manager.h"

namespace velmor::admin {

struct Appliance {
  explicit Appliance(ControlManagerClient control_manager) : control(std::move(control_manager)) {}

  AsyncCommandState commands;
  HubContainers containers;
  ControlManagerClient control;
  // The one controller of the host's Bluetooth shell; a factory reset removes its devices too.
  std::unique_ptr<BluetoothCtl> bluetooth;
  // Forgets the recorded backup archive and removes the record's file, for a factory reset; set by
  // the feature that keeps the backups, none before it has started.
  std::function<void()> forget_backup;
};

Feature ApplianceFeature();

// The appliance of the running service, once the feature has started; null before. Features that
// come later in the table reach the containers and the control manager through it.
Appliance* RunningAppliance();

}  // namespace velmor::admin
