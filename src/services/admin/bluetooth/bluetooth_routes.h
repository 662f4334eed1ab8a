// The routes of the hub's Bluetooth: GET "/getBluetooth" for anybody signed in, and for
// administrators POST "/setBLEAdvertise" and, on the hub appliance alone, POST "/scanBluetooth",
// "/connectBluetooth", "/disconnectBluetooth" and "/unregisterBluetooth". Refusals are envelopes;
// failures are bare messages under their status.

#pragma once

#include <functional>

#include "base/context.h"
#include "net/http/router.h"
#include "services/admin/access/access.h"
#include "services/admin/bluetooth/bluetooth_control.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/host/host_command.h"

namespace velmor::admin {

struct BluetoothRoutes {
  const Access& access;
  BluetoothCtl& controller;
  bool on_hub;
  // The run mode "debug", in which the replies of a connect are logged too.
  bool debug;
  // Whose one-command flag a change of the advertising flag takes, since it restarts a container.
  AsyncCommandState& commands;
  // Restarts the Bluetooth manager, which reads its advertising flag when it starts, and releases
  // `flag` once the restart has ended.
  std::function<HostCommandResult(const Context& context, CommandFlag flag)>
      restart_bluetooth_manager;
};

// `routes` outlives the router.
void AddBluetoothRoutes(http::Router& api, const BluetoothRoutes& routes);

}  // namespace velmor::admin
