// The Omron 2JCIE-BU01 environment sensor. It is asked for its two records at every period, and
// each reply is an event that the data processor decodes.

#pragma once

#include "devices/serial/port/frame_buffer.h"
#include "devices/serial/sensors/sensor.h"

namespace velmor::sensors {

class EnvironmentSensor final : public Sensor, private serial::SerialErrorHandler {
 public:
  explicit EnvironmentSensor(Setup setup);

 private:
  Status OnStart() override;
  void Poll(const Context& context);

  void OnSerialDataReceived(std::string_view bytes) override { received_.Feed(bytes); }
  void OnErrorReceived(const Error& error) override;
  serial::FrameCut TakeFrame(std::string_view bytes, serial::FrameBuffer::Handle handle);

  const Duration interval_;
  serial::FrameBuffer received_;
};

}  // namespace velmor::sensors
