#include "devices/serial/status/tracker.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "devices/serial/periodic_jobs.h"
#include "platform/log/log.h"

namespace velmor::serial {
namespace {

constexpr Duration kLumiThreshold = 90min;
constexpr Duration kCo2Threshold = 60s;

// Far more than a hub's dongles and ports reach; an id beyond them is timed by the wall clock.
constexpr size_t kMostRemembered = 65536;
// Keeps the elapsed times that an old sign of life gives far from the limits of a Duration.
constexpr Duration kOldestSignOfLife = std::chrono::hours(24 * 365 * 100);

// Tells whether the status was stored.
template <typename Outcome>
bool Stored(std::string_view device_id, const Outcome& saved) {
  if (!saved) {
    log::Error("Status Tracker - Failed to update deivce {} alive information - {}", device_id,
               saved.error());
  }
  return saved.has_value();
}

}  // namespace

StatusTracker::StatusTracker(StatusStore store, Clock& clock, ChangeHandler on_change)
    : store_(std::move(store)),
      clock_(clock),
      started_(clock.Elapsed()),
      on_change_(std::move(on_change)) {}

void StatusTracker::Run(const Context& context) {
  InferAllOnlineStatus();
  RunEvery(context, clock_, kStatusScan, [this] { InferAllOnlineStatus(); });
}

void StatusTracker::InferAllOnlineStatus() {
  log::Trace("Status Tracker - Infer device online status");
  const Result<std::vector<DeviceStatus>> statuses = store_.GetAll();
  if (!statuses) {
    log::Error("Status Tracker - Failed to read the statuses - {}", statuses.error());
    return;
  }
  for (const DeviceStatus& status : *statuses) Infer(status);
}

bool StatusTracker::ShouldNotify(std::string_view type) const {
  return type == DeviceAliveData::kType || type == TrackerControl::kType;
}

void StatusTracker::OnNotify(const Event& event) {
  if (const auto* alive = std::get_if<DeviceAliveData>(&event.payload)) {
    OnAlive(event.From(), *alive);
  }

  const auto* control = std::get_if<TrackerControl>(&event.payload);
  if (control != nullptr && control->track_lumi) {
    infers_lumi_ = *control->track_lumi;
    log::Info("Status Tracker - Track lumi devices: {}", *control->track_lumi);
  }
}

void StatusTracker::OnAlive(const std::string& device_id, const DeviceAliveData& alive) {
  if (!alive.last_seen.IsZero()) {
    Stored(device_id, store_.SaveLastSeen(device_id, alive.last_seen));
    Remember(device_id, alive.last_seen);
  }

  if (alive.become) {
    Stored(device_id, store_.SaveOnlineStatus(device_id, *alive.become));
    if (alive.become != OnlineStatus::kUnknown) Announce(device_id, /*inferred=*/false);
  } else if (const Result<DeviceStatus> status = store_.Get(device_id)) {
    Infer(*status);
  }
}

void StatusTracker::Remember(const std::string& device_id, const Time& last_seen) {
  const Duration age = std::clamp(clock_.Now() - last_seen, Duration(), kOldestSignOfLife);
  const Duration heard = clock_.Elapsed() - age;
  const std::lock_guard lock(heard_mutex_);
  if (heard_.size() >= kMostRemembered && !heard_.contains(device_id)) return;
  Duration& remembered = heard_.try_emplace(device_id, heard).first->second;
  remembered = std::max(remembered, heard);
}

Duration StatusTracker::Silence(const DeviceStatus& status) const {
  const Duration now = clock_.Elapsed();
  {
    const std::lock_guard lock(heard_mutex_);
    if (const auto heard = heard_.find(status.device_id); heard != heard_.end()) {
      return now - heard->second;
    }
  }
  // Unheard since the start, however the wall clock has been set since.
  return std::max(clock_.Now() - status.last_seen, now - started_);
}

std::optional<Duration> StatusTracker::OfflineThreshold(std::string_view model_name) const {
  if (infers_lumi_ && StartsWithIgnoreCase(model_name, "lumi")) return kLumiThreshold;
  if (StartsWithIgnoreCase(model_name, "velmor co2")) return kCo2Threshold;
  return std::nullopt;
}

OnlineStatus StatusTracker::Inferred(const DeviceStatus& status) const {
  const std::optional<Duration> threshold = OfflineThreshold(status.model_name);
  if (!threshold) return status.online;

  const Duration silence = Silence(status);
  if (silence < *threshold) return OnlineStatus::kOnline;

  const Duration running = clock_.Elapsed() - started_;
  return silence > *threshold && running > *threshold ? OnlineStatus::kOffline : status.online;
}

void StatusTracker::Infer(const DeviceStatus& status) {
  const OnlineStatus online = Inferred(status);
  if (online == status.online) return;

  // A device may have said otherwise since its status was read.
  const Result<bool> changed = store_.ChangeOnlineStatus(status.device_id, status.online, online);
  if (Stored(status.device_id, changed) && *changed) Announce(status.device_id, /*inferred=*/true);
}

void StatusTracker::Announce(const std::string& device_id, bool inferred) {
  if (const Result<DeviceStatus> status = store_.Get(device_id)) on_change_(*status, inferred);
}

}  // namespace velmor::serial
