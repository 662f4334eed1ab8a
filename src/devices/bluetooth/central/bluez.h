// The BLE central over BlueZ on the system D-Bus. It keeps what BlueZ tells of its objects, since a
// change announces only what has changed.

#pragma once

#include <memory>

#include "base/result.h"
#include "devices/bluetooth/central/central.h"

namespace velmor::ble {

// The adapter "hci0" on the system bus, which the variable DBUS_SYSTEM_BUS_ADDRESS may name;
// powered on when it is off. Fails when the bus, BlueZ or the adapter cannot be reached.
Result<std::unique_ptr<Adapter>> OpenDefaultAdapter();

}  // namespace velmor::ble
