// The REST API of the Bluetooth manager: health, data kinds, summaries, the devices in range and
// their stored records, the discovery window and the bindings.

#pragma once

#include "devices/bluetooth/device_records.h"
#include "devices/bluetooth/registrar.h"
#include "devices/common/store/bindings.h"
#include "net/http/router.h"

namespace velmor::ble {

// What the routes use; all of it must outlive the router.
struct RouteTargets {
  BleComponent& devices;
  DeviceRegistrar& registrar;
  DeviceRecords& records;
  devices::Bindings& bindings;
};

http::Router BluetoothRoutes(const RouteTargets& targets);

}  // namespace velmor::ble
