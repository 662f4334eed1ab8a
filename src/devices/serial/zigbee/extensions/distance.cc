/*
 * Asks a laser distance sensor for measurements and passes on what comes back as user data.
 * Enable() switches the laser on and starts a loop that only sends requests; replies arrive apart
 * from it, in OnReceiveCustomData(), which wakes any single measures and raises the distance as an
 * event. SingleMeasure() is refused while the loop exists. The handler stays registered as long as
 * the count of its holders is above zero, and Close() drops them all.
 */
#include "devices/serial/zigbee/extensions/distance.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/task.h"
#include "devices/serial/periodic_jobs.h"
#include "devices/serial/zigbee/extensions/distance_record.h"
#include "platform/log/log.h"

namespace velmor::zigbee {
namespace {

constexpr std::string_view kValueName = "VelmorDistance";
constexpr Duration kMeasureTimeout = 5s;

// A single measure that waits for its reply.
struct Waiter {
  // A child of the caller's context, so the wait ends on a result, on the caller's cancellation or
  // when the extension closes.
  CancelableContext sleep;  // Cancelled when there is a result.
  // Stands unless WakeWaiters() overwrites it, so a wait that runs out needs no case of its own.
  Result<double> result = Error("zigbee command timeout");
};

class DistanceExtension final : public Extension {
 public:
  DistanceExtension(const ExtensionHost& host, DeviceId id)
      : host_(host),
        id_(id),
        interval_(host.settings.distance_interval),
        lifetime_(host.lifetime.WithCancel()) {}

  ~DistanceExtension() override { Close(); }

  Status Enable(const Context& context) override {
    const std::lock_guard lock(mutex_);
    // After Close() this succeeds without doing anything, so a late call cannot register the
    // handler again.
    if (lifetime_.Done()) return {};

    Register();
    ++enabled_registrations_;
    TRY(Switch(context, true));
    // A repeated Enable() adds a registration and sends the switch again but keeps the one loop,
    // so the pace of measuring stays the same.
    if (loop_) return {};
    return loop_.emplace(lifetime_).Spawn([this](const Context& looping) {
      // A lost request is a missed reading; the next beat asks again.
      RunEvery(looping, host_.clock, serial::kDistanceMeasure.Every(interval_),
               [&] { RequestMeasure(looping).Ignore(); });
    });
  }

  Status Disable(const Context& context) override {
    const std::lock_guard lock(mutex_);
    if (lifetime_.Done()) return {};

    // The loop's task uses `host_` and `id_` but never takes `mutex_`, so it can be ended while
    // the mutex is held.
    loop_.reset();
    // Only what an Enable registered: a single measure under way keeps its own.
    if (enabled_registrations_ > 0) {
      --enabled_registrations_;
      Deregister();
    }
    return Switch(context, false);
  }

  void Close() override {
    // Cancelled before locking: single measures wake up, and an Enable() that gets the mutex later
    // does nothing. One that already holds it finishes first, and what it registered is dropped
    // below.
    lifetime_.Cancel();
    const std::lock_guard lock(mutex_);
    loop_.reset();
    while (registrations_ > 0) Deregister();
    enabled_registrations_ = 0;
  }

  serial::Actions GetActions() override {
    const auto switching = [this](bool on) {
      return WithoutOutput(
          [this, on](const Context& context, const serial::Args&) { return Switch(context, on); });
    };
    return {{"TurnOn", switching(true)},
            {"TurnOff", switching(false)},
            {"SingleMeasure", [this](const Context& context, const serial::Args&) -> Result<Value> {
               return Value(TRY(SingleMeasure(context)));
             }}};
  }

 private:
  Status Switch(const Context& context, bool on) {
    return host_.module->SendUserData(context, id_, SwitchLaserRequest(on));
  }

  Status RequestMeasure(const Context& context) {
    return host_.module->SendUserData(context, id_, MeasureRequest());
  }

  Result<double> SingleMeasure(const Context& context) {
    {
      // Held only to register. The waits below can take seconds, during which Enable(), Disable()
      // and Close() must be able to get the mutex.
      const std::lock_guard lock(mutex_);
      TRY(lifetime_.Check());
      if (loop_) return Error("device is being used");
      Register();
    }

    Result<double> distance = WaitForMeasure(context);
    // One more try after a timeout, a failed send or an error from the sensor, so the sleeps add
    // up to at most twice 5 s. A caller that has given up gets no second try.
    if (!distance && !context.Done()) distance = WaitForMeasure(context);

    const std::lock_guard lock(mutex_);
    // Close() has already given back every registration; another Deregister() at zero would
    // unregister the device again.
    if (!lifetime_.Done()) Deregister();
    return distance;
  }

  Result<double> WaitForMeasure(const Context& context) {
    Waiter waiter{context.WithCancel()};
    // Declared after `waiter` and so destroyed before it, since the callback refers to it.
    const Context::Subscription on_close = lifetime_.OnCancel([&waiter] { waiter.sleep.Cancel(); });

    // Entered first, since the reply may come before the request's call has returned.
    std::unique_lock lock(waiters_mutex_);
    waiters_.push_back(&waiter);
    // Must be released before the request: a reply delivered inside that call reaches
    // WakeWaiters(), which takes the same mutex.
    lock.unlock();

    const Status sent = RequestMeasure(context);
    if (sent) host_.clock.Sleep(waiter.sleep, kMeasureTimeout).Ignore();  // The result tells.

    lock.lock();
    // WakeWaiters() writes through the pointer under this mutex, so once it is erased nothing
    // touches the local waiter. If a result came, the pointer is already gone and this finds
    // nothing.
    std::erase(waiters_, &waiter);
    TRY(sent);
    return waiter.result;
  }

  // The loop and each single measure hold the registration for user data, under `mutex_`.
  void Register() {
    ++registrations_;
    host_.module->RegisterDeviceHandler(
        id_, [this](std::string_view data) { OnReceiveCustomData(data); });
  }

  void Deregister() {
    registrations_ = std::max(registrations_ - 1, 0);
    // With two registrations the first call leaves the handler in place, and the second removes
    // it.
    if (registrations_ == 0) host_.module->UnregisterDeviceListener(id_);
  }

  void OnReceiveCustomData(std::string_view data) {
    log::Trace("Velmor Distance - Device user data received: {}", DumpBytes(data));
    const Result<DistanceRecord> record = ParseDistanceRecord(data);
    if (!record) {
      log::Error("Velmor Distance - failed to parse userdata: {}", record.error());
      return;
    }
    if (const Status reported = record->Check(); !reported) {
      log::Error("Velmor Distance - {}", reported.error());
    }
    // Replies to the switch command end here, after any failure has been logged.
    if (record->command != DistanceCommand::kMeasureOnce) return;

    const Result<double> distance = record->Distance();
    log::Debug("Velmor Distance - Measurement processed: {{{} {}}}", distance.value_or(0),
               distance ? "<nil>" : distance.error().Text());
    // Waiters also receive a failure, so they need not sleep out their timeout; an event is raised
    // for a distance only.
    WakeWaiters(distance);
    if (distance) host_.receive(id_, {std::string(kValueName), *distance});
  }

  void WakeWaiters(const Result<double>& distance) {
    const std::lock_guard lock(waiters_mutex_);
    for (Waiter* waiter : std::exchange(waiters_, {})) {
      waiter->result = distance;
      waiter->sleep.Cancel();
    }
  }

  const ExtensionHost host_;
  const DeviceId id_;
  // Copied when the extension is made, so a later change of the setting affects only extensions
  // made after it.
  const Duration interval_;
  const CancelableContext lifetime_;

  // Apart from `mutex_`, whose holder may be waiting for a delivery of user data to end.
  std::mutex waiters_mutex_;
  std::vector<Waiter*> waiters_;

  std::mutex mutex_;
  int registrations_ = 0;
  int enabled_registrations_ = 0;  // Those of `registrations_` that Enable made.
  std::optional<TaskGroup> loop_;  // Present while the extension is enabled.
};

}  // namespace

std::unique_ptr<Extension> NewDistanceExtension(const ExtensionHost& host, DeviceId id) {
  return std::make_unique<DistanceExtension>(host, id);
}

}  // namespace velmor::zigbee
