// The kinds that switch and read devices through the serial port manager: Zigbee plugs, lights and
// distance sensors, GPS receivers and Modbus adapters.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family SerialDeviceFamily();

Outcome AqaraSmartPlug(Helper& helper, Payload& input);
Outcome VelmorLight(Helper& helper, Payload& input);
Outcome VelmorDistance(Helper& helper, Payload& input);
Outcome Gps(Helper& helper, Payload& input);
Outcome ModbusRtuMaster(Helper& helper, Payload& input);

}  // namespace velmor::action
