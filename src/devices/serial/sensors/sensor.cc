#include "devices/serial/sensors/sensor.h"

#include <algorithm>
#include <utility>

namespace velmor::sensors {

Sensor::Sensor(Setup& setup, std::string_view model, KindIds kind_ids)
    : Device({.device_id = setup.entry.id,
              .model_name = setup.entry.name.empty() ? std::string(model) : setup.entry.name},
             std::move(kind_ids)),
      own_model_(GetModel()),
      core_(std::move(setup.core)),
      clock_(setup.clock) {}

Duration Sensor::Milliseconds(int64_t count) {
  constexpr int64_t kLongest = Duration::max() / 1ms;
  return std::clamp<int64_t>(count, 0, kLongest) * 1ms;
}

Duration Sensor::IntervalOf(const serial::DeviceEntry& entry, Duration usual) {
  return entry.interval_ms > 0 ? Milliseconds(entry.interval_ms) : usual;
}

Status Sensor::Start() {
  TRY(core_->Start());
  core_->SetDataHandler(this);

  Status started = OnStart();
  if (!started) Stop();
  return started;
}

void Sensor::DidStart(const Context& /*context*/) {
  Send(serial::DeviceInfoData{own_model_});
  SendPresence(serial::OnlineStatus::kOnline);
}

void Sensor::WillStop() { SendPresence(serial::OnlineStatus::kOffline); }

void Sensor::Stop() {
  core_->SetDataHandler(nullptr);
  core_->SetErrorHandler(nullptr);
  tasks_.Stop();
  core_->Stop();
}

Status Sensor::StartPolling(const PeriodicJob& job, std::function<void(const Context&)> poll) {
  return tasks_.Spawn([this, job, poll = std::move(poll)](const Context& context) {
    RunEvery(context, clock_, job, [&] { poll(context); });
  });
}

void Sensor::Send(serial::EventPayload payload) const {
  Notify({.device_id = GetDeviceId(), .node_id = {}, .payload = std::move(payload)});
}

void Sensor::SendAlive() const { SendPresence(std::nullopt); }

void Sensor::SendPresence(std::optional<serial::OnlineStatus> become) const {
  Send(serial::DeviceAliveData{.last_seen = clock_.Now().Utc(), .become = become});
}

}  // namespace velmor::sensors
