/*
 * Finds cameras by repeated scans, over the network with ONVIF and on the USB bus, and passes them
 * to a handler. DeviceWatcher owns the task that repeats Scan() and the lock under which the
 * handler is called; the two watchers keep between scans what they have already seen. That memory
 * is updated even while no handler is set, so a handler set after Start() may miss the cameras of
 * the first scan.
 */
#include "devices/video/discovery/watchers.h"

#include <map>

#include "net/onvif/discovery.h"
#include "platform/log/log.h"

namespace velmor::video {

// Waits for a report under way, which holds the same lock. A handler must therefore not call this
// from within a report, as the mutex is not recursive.
void DeviceWatcher::SetHandler(WatcherHandler* handler) {
  const std::lock_guard lock(handler_mutex_);
  handler_ = handler;
}

void DeviceWatcher::WithHandler(const std::function<void(WatcherHandler&)>& tell) {
  const std::lock_guard lock(handler_mutex_);
  if (handler_ != nullptr) tell(*handler_);
}

void DeviceWatcher::StartScanning(Clock& clock, const PeriodicJob& job,
                                  std::function<void(const Context&)> scan) {
  if (task_) return;
  task_.emplace();
  const Status started =
      task_->Spawn([&clock, job, scan = std::move(scan)](const Context& context) {
        scan(context);
        RunEvery(context, clock, job, [&] { scan(context); });
      });
  if (!started) log::Error("Camera watcher cannot start its scans: {}", started.error());
}

void DeviceWatcher::StopScanning() {
  // Each watcher's destructor gets here through Stop() while its own members, which the scan uses,
  // still exist. Clearing the task lets a later start make a new one, and a second stop finds
  // nothing to do.
  if (!task_) return;
  task_->Stop();
  task_.reset();
}

OnvifProbe WsDiscoveryProbe(Duration timeout) {
  return [timeout](const Context& context, std::vector<Error>& errors) {
    onvif::Discovery discovery;
    discovery.SetTimeout(timeout);
    discovery.SetRefuseOwnAddresses(true);
    std::vector<onvif::Device> devices = discovery.Scan(context);
    errors = discovery.LastScanErrors();
    return devices;
  };
}

OnvifWatcher::OnvifWatcher(OnvifProbe probe, Clock& clock)
    : probe_(std::move(probe)), clock_(clock) {}

void OnvifWatcher::Start() {
  StartScanning(clock_, kOnvifDiscovery, [this](const Context& context) { Scan(context); });
}

void OnvifWatcher::Stop() { StopScanning(); }

void OnvifWatcher::Scan(const Context& context) {
  std::vector<Error> errors;
  const std::vector<onvif::Device> devices = probe_(context, errors);
  if (context.Done()) return;
  for (const Error& error : errors) {
    log::Warn("ONVIF Watcher - A problem occurred during discovery - {}", error);
  }

  std::set<std::string, std::less<>> seen;
  for (const onvif::Device& device : devices) {
    // A camera that answered through two addresses of the host is the same camera.
    if (!seen.insert(device.id).second) continue;
    OnvifEntry entry;
    entry.uuid = device.id;
    entry.name = device.name;
    entry.xaddr = device.xaddr;
    entry.device = device;
    // Two cameras behind one host give one identifier, and only the first is reported.
    if (found_.contains(entry.Id())) continue;
    // The count is zero at the first sight of a host. The pointer stays good because a map does
    // not move its elements.
    size_t* const of_host = device.source.empty() ? nullptr : &found_of_host_[device.source];
    if (of_host != nullptr && *of_host >= kMaxCamerasOfHost) {
      if (*of_host == kMaxCamerasOfHost) {
        log::Warn("ONVIF Watcher - {} has replied as {} cameras, its others are left out",
                  device.source, kMaxCamerasOfHost);
        // The count goes to 9 with the warning, one past the bound of 8, which keeps later replies
        // of this host from logging it again.
        ++*of_host;
      }
      continue;
    }
    if (found_.size() >= kMaxCameras) {
      if (!std::exchange(cameras_full_, true)) {
        log::Warn("ONVIF Watcher - {} cameras have been found, others are left out", kMaxCameras);
      }
      continue;
    }
    // Entered before the validity check. Unusable entries all have the empty identifier, so
    // together they take one place, and the cameras left out above take none.
    found_.insert(entry.Id());
    if (of_host != nullptr) ++*of_host;
    if (!entry.IsValid()) continue;
    WithHandler([&entry](WatcherHandler& handler) { handler.OnDeviceAdded(entry); });
  }
}

UvcChanges CompareUvcScans(const std::vector<UvcEntry>& last, const std::vector<UvcEntry>& now) {
  std::set<std::string, std::less<>> last_ids;
  for (const UvcEntry& entry : last) last_ids.insert(entry.Id());
  std::set<std::string, std::less<>> now_ids;
  for (const UvcEntry& entry : now) now_ids.insert(entry.Id());

  UvcChanges changes;
  // One set serves both loops, as no identifier can be both gone and new. For {a, a} followed by
  // {}, the second a is already in the set and is not listed again.
  std::set<std::string, std::less<>> told;
  for (const UvcEntry& entry : last) {
    const std::string id = entry.Id();
    if (!now_ids.contains(id) && told.insert(id).second) changes.removed.push_back(&entry);
  }
  for (const UvcEntry& entry : now) {
    const std::string id = entry.Id();
    if (!last_ids.contains(id) && told.insert(id).second) changes.added.push_back(&entry);
  }
  return changes;
}

UvcWatcher::UvcWatcher(uvc::BackendFactory factory, Clock& clock)
    : factory_(std::move(factory)), clock_(clock) {}

void UvcWatcher::Start() {
  // The context comes first because the scan task uses it at once. If that fails, context_ stays
  // empty and a later Start() tries again.
  if (!context_) {
    Result<uvc::Context> context = uvc::Init(factory_);
    if (!context) {
      log::Error("UVC Watcher - Start failed - {}", context.error());
      return;
    }
    context_ = std::make_shared<uvc::Context>(std::move(*context));
  }
  StartScanning(clock_, kUvcDiscovery, [this](const Context& context) { Scan(context); });
}

void UvcWatcher::Stop() {
  // The task must end first: FetchEntries() reads context_ without a lock.
  StopScanning();
  // Cameras made from the entries keep the context as long as they need it.
  context_.reset();
}

void UvcWatcher::Scan(const Context& context) {
  if (context.Done()) return;
  Result<std::vector<UvcEntry>> entries = FetchEntries();
  if (!entries) {
    // Without a listing nothing is known to have gone.
    log::Error("UVC Watcher - Fetch device failed - {}", entries.error());
    return;
  }
  const UvcChanges changes = CompareUvcScans(last_, *entries);
  WithHandler([&changes](WatcherHandler& handler) {
    for (const UvcEntry* entry : changes.removed) {
      if (entry->IsValid()) handler.OnDeviceRemoved(*entry);
    }
    for (const UvcEntry* entry : changes.added) {
      if (entry->IsValid()) handler.OnDeviceAdded(*entry);
    }
  });
  // This has to come last, since changes.removed points into the old last_. A failed listing
  // returns before it, so the next good one is compared with the last good one.
  last_ = std::move(*entries);
}

Result<std::vector<UvcEntry>> UvcWatcher::FetchEntries() {
  if (!context_) return Error("nil context");
  Result<std::vector<std::unique_ptr<uvc::Device>>> devices = context_->FindDevices();
  if (!devices) {
    // An empty bus counts as a successful listing, so cameras seen before are then reported as
    // gone; after other errors they are kept.
    if (devices.error().Is(uvc::kErrNoDevice)) return std::vector<UvcEntry>();
    return Errorf("failed to find device: {}", devices.error());
  }
  std::vector<UvcEntry> entries;
  for (const std::unique_ptr<uvc::Device>& device : *devices) {
    const Result<uvc::DeviceDesc> descriptor = device->Descriptor();
    if (!descriptor) {
      log::Error("UVC Watcher - Convert to entry failed - {}", descriptor.error());
      continue;
    }
    UvcEntry entry;
    entry.vendor_id = descriptor->vid;
    entry.product_id = descriptor->pid;
    entry.serial_number = descriptor->sn;
    entry.context = context_;
    entries.push_back(std::move(entry));
  }
  // The listing's handles are given back as `devices` goes.
  return entries;
}

std::vector<std::unique_ptr<Watcher>> CameraWatchers() {
  std::vector<std::unique_ptr<Watcher>> watchers;
  watchers.push_back(std::make_unique<OnvifWatcher>(WsDiscoveryProbe(kOnvifProbeTimeout)));
  watchers.push_back(std::make_unique<UvcWatcher>());
  return watchers;
}

}  // namespace velmor::video
