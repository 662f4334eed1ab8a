// A barcode scanner. Codes are passed on as they arrive, whatever their bytes.

#pragma once

#include "devices/serial/sensors/protocol/line_buffer.h"
#include "devices/serial/sensors/sensor.h"

namespace velmor::sensors {

class BarcodeScanner final : public Sensor {
 public:
  // The entry's delimiter ends a code; without a usable one, each read is a code.
  explicit BarcodeScanner(Setup setup);

 private:
  void OnSerialDataReceived(std::string_view bytes) override;

  LineBuffer received_;
};

}  // namespace velmor::sensors
