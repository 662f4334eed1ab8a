/*
 * Ties each kind name to the function that runs it. The specification is the first embedded file,
 * so that list must not be empty.
 */
#include "automation/components/serial_devices/serial_devices.h"

#include "base/embedded.h"

namespace velmor {
EmbeddedFiles SerialDeviceFamilyFiles();
}

namespace velmor::action {

Family SerialDeviceFamily() {
  return {.kinds = {{"AqaraSmartPlug", AqaraSmartPlug},
                    {"VelmorLight", VelmorLight},
                    {"VelmorDistance", VelmorDistance},
                    {"GPS", Gps},
                    {"ModbusRTUMaster", ModbusRtuMaster}},
          .specification = SerialDeviceFamilyFiles().front().content};
}

}  // namespace velmor::action
