// A Modbus RTU line. Nothing is polled: each run of the action "GetModbusData" is one request.

#pragma once

#include <mutex>
#include <string>

#include "base/semaphore.h"
#include "devices/serial/sensors/protocol/modbus.h"
#include "devices/serial/sensors/sensor.h"

namespace velmor::sensors {

class ModbusDevice final : public Sensor {
 public:
  explicit ModbusDevice(Setup setup);

  serial::Actions GetActions() override;

  // Sends the request that `args` describe, and takes all that arrives within their "Timeout" for
  // the reply; it waits that long however early the reply is complete, and holds the line that long
  // even when its caller leaves first. Operations run one at a time. Fails with
  // serial::kErrInvalidActionParams when their "Data" does not fit a frame.
  Result<modbus::Response> PerformModbusOperation(const Context& context, const serial::Args& args);

 private:
  void OnSerialDataReceived(std::string_view bytes) override;
  Result<std::string> Exchange(const Context& context, std::string_view request, Duration timeout);
  std::string TakeReceived();

  Semaphore line_;

  std::mutex received_mutex_;
  std::string received_;
};

}  // namespace velmor::sensors
