// A T&D TR7A data logger. It is asked who it is when it starts, and then for its two channels
// every ten seconds.

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "devices/serial/sensors/protocol/tr7a.h"
#include "devices/serial/sensors/sensor.h"

namespace velmor::sensors {

class Tr7aDevice final : public Sensor {
 public:
  explicit Tr7aDevice(Setup setup);

 private:
  Status OnStart() override;
  void RequestDeviceInformation(const Context& context);
  void Request(const Context& context, tr7a::Command command);
  bool IsIdentified() const;

  void OnSerialDataReceived(std::string_view bytes) override;

  // The record, when `reply` brought new readings into it.
  std::optional<tr7a::Record> TakeReply(std::string_view reply);

  std::string received_;

  mutable std::mutex record_mutex_;
  tr7a::Record record_;
};

}  // namespace velmor::sensors
