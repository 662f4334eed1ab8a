// Makes a device of the right model from what a scan has found.

#pragma once

#include <memory>

#include "base/clock.h"
#include "devices/bluetooth/device.h"

namespace velmor::ble {

// Connects to the device and prepares its GATT tables, which takes 2 to 10 seconds. Gives null for
// a name of no connected model. A device that cannot be prepared is disconnected again.
Result<std::shared_ptr<BleDevice>> CreateBleConnectedDevice(const Context& context, Clock& clock,
                                                            const ScanResult& scanned,
                                                            Adapter& adapter);

// Gives null for a name of no advertising model.
std::shared_ptr<BleDevice> CreateBleAdvertisingDevice(const ScanResult& scanned,
                                                      AdvertisingDataHandler& advertisements);

}  // namespace velmor::ble
