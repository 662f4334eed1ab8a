// The two watchers of camera discovery. The ONVIF watcher sends a WS-Discovery probe at once and
// then every 30 seconds and reports each camera the first time it answers; the UVC watcher lists
// the USB video class devices at once and then every 10 seconds and reports those that came and
// went since its last successful listing. Each scans in a task of its own and calls its handler
// there.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/task.h"
#include "devices/video/discovery/registrar.h"
#include "devices/video/entries/entry.h"
#include "devices/video/periodic_jobs.h"
#include "devices/video/uvc/uvc.h"
#include "net/onvif/device.h"

namespace velmor::video {

inline constexpr Duration kOnvifScanPeriod = kOnvifDiscovery.period;
inline constexpr Duration kOnvifProbeTimeout = 5s;
inline constexpr Duration kUvcScanPeriod = kUvcDiscovery.period;

// The scan task of a watcher. SetHandler() may be called from any thread, also while the watcher
// scans; Start() and Stop() by one owner. Stop() cancels a scan under way.
class DeviceWatcher : public Watcher {
 public:
  void SetHandler(WatcherHandler* handler) override;

 protected:
  // Calls `tell` with the handler, when there is one, under the lock that SetHandler() takes.
  void WithHandler(const std::function<void(WatcherHandler&)>& tell);

  // Starts the scans at once and after every `period`, until StopScanning().
  void StartScanning(Clock& clock, const PeriodicJob& job,
                     std::function<void(const Context&)> scan);
  void StopScanning();

 private:
  std::mutex handler_mutex_;
  WatcherHandler* handler_ = nullptr;
  std::optional<TaskGroup> task_;
};

// Probes the network: the devices that answered, in the order they did, and the errors of the
// addresses whose probe failed.
using OnvifProbe =
    std::function<std::vector<onvif::Device>(const Context& context, std::vector<Error>& errors)>;

// WS-Discovery from every IPv4 address of the host, each probe waiting `timeout` for answers. A
// reply's device address is asked only where it is an IP address of another host.
OnvifProbe WsDiscoveryProbe(Duration timeout);

class OnvifWatcher final : public DeviceWatcher {
 public:
  // Any host on the network may answer a probe under ever new addresses, and a camera found is
  // never dropped: past this many, new ones are left out.
  inline static constexpr size_t kMaxCameras = 512;
  // Of those, the most that the replies of one host may tell of, so that a host which replies as
  // ever new cameras leaves room for the cameras that come after it.
  inline static constexpr size_t kMaxCamerasOfHost = 8;

  explicit OnvifWatcher(OnvifProbe probe, Clock& clock = Clock::System());
  ~OnvifWatcher() override { Stop(); }

  void Start() override;
  void Stop() override;

  // One probe and its reports; the scan task's own work.
  void Scan(const Context& context);

 private:
  const OnvifProbe probe_;
  Clock& clock_;
  // Identifiers once reported are never reported again while the process runs.
  std::set<std::string, std::less<>> found_;
  // By the address of the host that replied, for the devices whose reply came from one.
  std::map<std::string, size_t, std::less<>> found_of_host_;
  bool cameras_full_ = false;  // Whether the warning of the bound has been logged.
};

// What changed between two listings, compared by identifier: an identifier that appears twice,
// as for two cameras of one model without serial numbers, counts once.
struct UvcChanges {
  std::vector<const UvcEntry*> removed;  // Into the earlier listing.
  std::vector<const UvcEntry*> added;    // Into the later one.
};
UvcChanges CompareUvcScans(const std::vector<UvcEntry>& last, const std::vector<UvcEntry>& now);

class UvcWatcher final : public DeviceWatcher {
 public:
  explicit UvcWatcher(uvc::BackendFactory factory = uvc::Libuvc(), Clock& clock = Clock::System());
  ~UvcWatcher() override { Stop(); }

  // Without the library, which is logged, nothing is scanned.
  void Start() override;
  void Stop() override;

  void Scan(const Context& context);

 private:
  Result<std::vector<UvcEntry>> FetchEntries();

  const uvc::BackendFactory factory_;
  Clock& clock_;
  std::shared_ptr<uvc::Context> context_;
  std::vector<UvcEntry> last_;
};

// The watchers of the video manager: ONVIF with a probe of 5 seconds, then USB on libuvc.
std::vector<std::unique_ptr<Watcher>> CameraWatchers();

}  // namespace velmor::video
