// What all devices with a port of their own share: their life, their presence events and their
// polling. A kind adds how it understands the bytes from its port, and what it asks for.

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/periodic.h"
#include "base/task.h"
#include "devices/serial/family/component.h"
#include "devices/serial/port/core.h"
#include "value/record.h"

namespace velmor::sensors {

// What a sensor is made from.
struct Setup {
  const serial::DeviceEntry& entry;
  std::unique_ptr<serial::Core> core;
  Clock& clock;
};

// All public methods may be called from any thread. Whoever started a sensor stops it before it is
// destroyed, since its tasks use the members of its kind.
class Sensor : public serial::Device, public serial::Peripheral, private serial::SerialDataHandler {
 public:
  // Leaves nothing running when it fails.
  Status Start() final;

  // Tells the model, and that the device is online.
  void DidStart(const Context& context) final;

  // Tells that the device is offline.
  void WillStop() final;

  // Interrupts whatever waits, a round of polling or an action included.
  void Stop() final;

  bool HasHungUp() const final { return core_->HasHungUp(); }

 protected:
  // The device goes by the id of its port. The entry's name, if it has one, replaces `model`.
  Sensor(Setup& setup, std::string_view model, KindIds kind_ids);

  // A count from outside as a duration, held between zero and the longest that there is.
  static Duration Milliseconds(int64_t count);

  // The entry's interval, or `usual` when it has none.
  static Duration IntervalOf(const serial::DeviceEntry& entry, Duration usual);

  // The kind's own steps, once the port is open.
  virtual Status OnStart() { return {}; }

  // Calls `poll` after each `period`, until the sensor is stopped.
  Status StartPolling(const PeriodicJob& job, std::function<void(const Context&)> poll);

  void Send(serial::EventPayload payload) const;
  void SendAlive() const;

  // Sends a record as a table under `name`.
  template <typename Record>
  Status SendRecord(std::string_view name, const Record& record) const {
    Value table = TRY(ToValue(record));
    Send(serial::GenericData{std::string(name), std::move(table)});
    return {};
  }

  serial::Core& GetCore() const { return *core_; }
  Clock& GetClock() const { return clock_; }
  TaskGroup& GetTasks() { return tasks_; }

 private:
  void SendPresence(std::optional<serial::OnlineStatus> become) const;

  // Until this has been told, the stored record may be that of the port's previous device.
  const std::string own_model_;

  const std::unique_ptr<serial::Core> core_;
  Clock& clock_;
  TaskGroup tasks_;
};

}  // namespace velmor::sensors
