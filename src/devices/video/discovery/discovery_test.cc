/*
 * Checks camera discovery from the comparison of two USB listings up to the registrar that makes
 * cameras from entries. The ONVIF tests call Scan() on their own thread with a probe that returns
 * a prepared list, so no network or scan task takes part. The USB test runs the real scan task
 * against a fake bus and drives it with a test clock. Reports pass through a channel there because
 * they come from another thread.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "base/channel.h"
#include "base/clock_testing.h"
#include "base/file.h"
#include "devices/video/discovery/registrar.h"
#include "devices/video/discovery/watchers.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using ::testing::ElementsAre;

UvcEntry Uvc(uint16_t vendor, uint16_t product, std::string serial) {
  UvcEntry entry;
  entry.vendor_id = vendor;
  entry.product_id = product;
  entry.serial_number = std::move(serial);
  return entry;
}

std::vector<std::string> Ids(const std::vector<const UvcEntry*>& entries) {
  std::vector<std::string> ids;
  for (const UvcEntry* entry : entries) ids.push_back(entry->Id());
  return ids;
}

// Each row gives two listings and the identifiers expected to have gone and come. Numbers are
// padded to four hex digits and a missing serial number leaves the final dot, so 0x46D and 0x825
// begin with 046D.0825 and end in a dot. The second row swaps two cameras and expects no change,
// since position does not count.
TEST(CompareUvcScansTest, ComparesIdentifiersOnce) {
  const UvcEntry a = Uvc(0x46D, 0x825, "");
  const UvcEntry b = Uvc(0x46D, 0x826, "7");
  const UvcEntry c = Uvc(1, 2, "x");
  const struct {
    std::vector<UvcEntry> last, now;
    std::vector<std::string> removed, added;
  } cases[] = {
      {{}, {a, b}, {}, {"046D.0825.", "046D.0826.7"}},
      {{a, b}, {b, a}, {}, {}},
      {{a, b}, {b}, {"046D.0825."}, {}},
      // Two of one model without serial numbers: one camera comes, and goes when both have gone.
      {{}, {a, a, c}, {}, {"046D.0825.", "0001.0002.x"}},
      {{a, a}, {a}, {}, {}},
      {{a, a}, {}, {"046D.0825."}, {}},
  };
  for (const auto& [last, now, removed, added] : cases) {
    const UvcChanges changes = CompareUvcScans(last, now);
    EXPECT_EQ(Ids(changes.removed), removed);
    EXPECT_EQ(Ids(changes.added), added);
  }
}

// Remembers what the watchers report, as "+id" and "-id".
class Reports final : public WatcherHandler {
 public:
  void OnDeviceAdded(const DeviceEntry& entry) override {
    MUST(seen.Send(Context(), "+" + entry.Id()));
  }
  void OnDeviceRemoved(const DeviceEntry& entry) override {
    MUST(seen.Send(Context(), "-" + entry.Id()));
  }
  // Waits for up to `count` reports, each for at most 30 seconds. A missing report ends the wait
  // with a shorter list, so the caller's comparison fails instead of the test hanging.
  std::vector<std::string> Take(size_t count) {
    std::vector<std::string> taken;
    while (taken.size() < count) {
      Result<std::string> report = seen.Receive(Context().WithTimeout(30s));
      if (!report) break;
      taken.push_back(std::move(*report));
    }
    return taken;
  }

  Channel<std::string> seen{64};
};

// Only counts, so 512 reports need no room in a channel. The plain counter suits a test that calls
// Scan() itself, as the reports then come on the test's thread.
class CountingReports final : public WatcherHandler {
 public:
  void OnDeviceAdded(const DeviceEntry&) override { ++added; }
  void OnDeviceRemoved(const DeviceEntry&) override {}
  size_t added = 0;
};

TEST(OnvifWatcherTest, ReportsEachCameraTheFirstTimeItAnswers) {
  log::CapturedLog log;
  // Two of these five answers are reported. The second repeats the id u1. The third has a new id
  // but the host of the first, and the port is not part of the identifier. The fourth has no id
  // and makes no usable entry.
  std::vector<onvif::Device> answers = {
      {.id = "u1", .xaddr = "http://10.0.0.5/onvif/device_service"},
      {.id = "u1", .xaddr = "http://10.0.0.6/onvif/device_service"},
      {.id = "u2", .xaddr = "http://10.0.0.5:8080/onvif/device_service"},
      {.id = "", .xaddr = "http://10.0.0.7/onvif/device_service"},
      {.id = "u3", .xaddr = "http://10.0.0.8/onvif/device_service"},
  };
  // Captures the list by reference, so that what the test adds later is in the next scan's answer.
  // The error comes along with devices, which must be reported all the same.
  OnvifWatcher watcher([&answers](const Context&, std::vector<Error>& errors) {
    errors = {Error("bind failed")};
    return answers;
  });
  Reports reports;
  watcher.SetHandler(&reports);
  watcher.Scan(Context());
  EXPECT_THAT(reports.Take(2), ElementsAre("+10.0.0.5", "+10.0.0.8"));
  EXPECT_TRUE(log.Has("WARN ONVIF Watcher - A problem occurred during discovery - bind failed"));

  answers.push_back({.id = "u4", .xaddr = "http://10.0.0.9/onvif/device_service"});
  watcher.Scan(Context());
  EXPECT_THAT(reports.Take(1), ElementsAre("+10.0.0.9"));
  // Scan() reports on this thread and has returned, so an empty channel proves that no known
  // camera was reported again.
  EXPECT_EQ(reports.seen.Size(), 0);
}

TEST(OnvifWatcherTest, ReportsOnlySoManyCameras) {
  log::CapturedLog log;
  std::vector<onvif::Device> answers;
  // The `<=` makes 513 cameras, one more than the bound of 512. They have no source, so the bound
  // for one host does not apply.
  for (size_t host = 0; host <= OnvifWatcher::kMaxCameras; ++host) {
    answers.push_back({.id = fmt::format("u{}", host),
                       .xaddr = fmt::format("http://camera-{}.lan/onvif/device_service", host)});
  }
  OnvifWatcher watcher([&answers](const Context&, std::vector<Error>&) { return answers; });
  CountingReports reports;
  watcher.SetHandler(&reports);
  watcher.Scan(Context());
  watcher.Scan(Context());
  EXPECT_EQ(reports.added, OnvifWatcher::kMaxCameras);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.ends_with("cameras have been found, others are left out");
                          }),
            1);
}

// One host may reply as ever new cameras at every scan: a camera that answers after it is still
// reported.
TEST(OnvifWatcherTest, OneHostRepliesForOnlySoManyCameras) {
  log::CapturedLog log;
  std::vector<onvif::Device> answers;
  OnvifWatcher watcher([&answers](const Context&, std::vector<Error>&) { return answers; });
  Reports reports;
  watcher.SetHandler(&reports);
  // Three scans of five new identifiers give 15 cameras from one source. The first scan uses 5 of
  // its 8 places, the second the other 3, and the remaining 7 are left out. The hosts in `xaddr`
  // all differ, so only `source` ties them together.
  for (int scan = 0; scan < 3; ++scan) {
    answers.clear();
    for (int copy = 0; copy < 5; ++copy) {
      answers.push_back({.id = fmt::format("u{}-{}", scan, copy),
                         .xaddr = fmt::format("http://10.1.{}.{}/onvif", scan, copy),
                         .source = "10.0.0.66"});
    }
    watcher.Scan(Context());
  }
  EXPECT_EQ(reports.Take(OnvifWatcher::kMaxCamerasOfHost).size(), OnvifWatcher::kMaxCamerasOfHost);
  answers = {{.id = "real", .xaddr = "http://10.0.0.5/onvif", .source = "10.0.0.5"}};
  watcher.Scan(Context());
  EXPECT_THAT(reports.Take(1), ElementsAre("+10.0.0.5"));
  EXPECT_EQ(reports.seen.Size(), 0);
  EXPECT_TRUE(
      log.Has("WARN ONVIF Watcher - 10.0.0.66 has replied as 8 cameras, its others are "
              "left out"));
}

// USB cameras that a test plugs in and out.
class PluggableUvc {
 public:
  // The backend made here refers back to this object, which must therefore outlive each watcher
  // that was given the factory.
  uvc::BackendFactory Factory() {
    return
        [this]() -> Result<std::unique_ptr<uvc::Backend>> { return std::make_unique<Bus>(*this); };
  }

  // Sets the outcome of the next listing. A `failure` other than 0 is the result code that
  // FindDevices() returns in place of the cameras. The lock is needed because the scan task may be
  // listing meanwhile.
  void Plug(std::vector<uvc::DeviceDesc> cameras, int failure = 0) {
    const std::lock_guard lock(mutex_);
    cameras_ = std::move(cameras);
    failure_ = failure;
  }

 private:
  class Camera final : public uvc::DeviceBackend {
   public:
    explicit Camera(uvc::DeviceDesc descriptor) : descriptor_(std::move(descriptor)) {}
    Result<uvc::DeviceDesc> Descriptor() override { return descriptor_; }
    Status Open() override { return {}; }
    void Close() override {}
    std::vector<uvc::FormatDesc> FormatDescriptors() override { return {}; }
    Result<uvc::StreamControl> GetStreamControl(uvc::FrameFormat, int, int, int) override {
      return uvc::CheckResult(-12).error();
    }
    Status StartStreaming(const uvc::StreamControl&,
                          std::function<void(const uvc::Frame&)>) override {
      return uvc::CheckResult(-12);
    }
    void StopStreaming() override {}
    void Print() override {}

   private:
    uvc::DeviceDesc descriptor_;
  };

  class Bus final : public uvc::Backend {
   public:
    explicit Bus(PluggableUvc& uvc) : uvc_(uvc) {}
    Result<std::vector<std::unique_ptr<uvc::DeviceBackend>>> FindDevices() override {
      const std::lock_guard lock(uvc_.mutex_);
      if (uvc_.failure_ != 0) return uvc::CheckResult(uvc_.failure_).error();
      // An empty bus is an error here, not an empty list, so that the test passes through the
      // branch of FetchEntries() that turns "no device" into no entries.
      if (uvc_.cameras_.empty()) return uvc::CheckResult(-4).error();
      std::vector<std::unique_ptr<uvc::DeviceBackend>> devices;
      for (const uvc::DeviceDesc& camera : uvc_.cameras_) {
        devices.push_back(std::make_unique<Camera>(camera));
      }
      return devices;
    }
    Result<std::unique_ptr<uvc::DeviceBackend>> FindDevice(uint16_t, uint16_t,
                                                           const std::string&) override {
      return uvc::CheckResult(-4).error();
    }

   private:
    PluggableUvc& uvc_;
  };

  std::mutex mutex_;
  std::vector<uvc::DeviceDesc> cameras_;
  int failure_ = 0;
};

TEST(UvcWatcherTest, ReportsCamerasThatCameAndWentSinceTheLastListing) {
  log::CapturedLog log;
  TestClock clock;
  PluggableUvc bus;
  const uvc::DeviceDesc one = {.vid = 0x46D, .pid = 0x825, .sn = "1"};
  const uvc::DeviceDesc two = {.vid = 0x46D, .pid = 0x826, .sn = "2"};
  // The device with vendor 0 is listed too but never expected: a report of it would upset the
  // later Take() calls.
  bus.Plug({one, {.vid = 0, .pid = 5}});
  Reports reports;
  UvcWatcher watcher(bus.Factory(), clock);
  watcher.SetHandler(&reports);
  watcher.Start();
  EXPECT_THAT(reports.Take(1), ElementsAre("+046D.0825.1"));

  // Waits until the scan task sleeps on the clock, since time moved earlier could pass before the
  // sleep begins. The scan then runs on its own task, so each step below waits for the result
  // before it calls Plug() again.
  const auto next_scan = [&] {
    ASSERT_TRUE(clock.AwaitSleepers());
    clock.Advance(kUvcScanPeriod);
  };
  bus.Plug({two}, -1);  // A failed listing tells nothing.
  next_scan();
  EXPECT_TRUE(Eventually([&] {
    return log.Has(
        "ERROR UVC Watcher - Fetch device failed - "
        "failed to find device: io error");
  }));
  // The failure left the watcher's last listing as it was, so this one is still compared with
  // `one`: a removal and an addition, in that order.
  bus.Plug({two});
  next_scan();
  EXPECT_THAT(reports.Take(2), ElementsAre("-046D.0825.1", "+046D.0826.2"));
  bus.Plug({});  // "no device" is an empty bus.
  next_scan();
  EXPECT_THAT(reports.Take(1), ElementsAre("-046D.0826.2"));

  watcher.Stop();
  watcher.Stop();
  UvcWatcher().Stop();  // Never started.
}

TEST(CameraRegistrarTest, ManualEntriesBecomeCamerasByType) {
  log::CapturedLog log;
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  CameraComponent cameras;
  CameraRegistrar registrar(cameras, {});

  const ManualEntry folder_entry = {
      .type = "Folder", .target = folder.Path(), .device_id = "ImageFolder0A0B0C0D0E0F"};
  registrar.OnManualEntryAdded(folder_entry);
  registrar.OnManualEntryAdded(
      {.type = "RTSP", .target = "rtsp://127.0.0.1:1/live", .device_id = "RTSP-0A0B0C"});
  registrar.OnManualEntryAdded({.type = "UVC", .target = "x", .device_id = "CameraX"});
  ASSERT_TRUE(cameras.GetCamera("ImageFolder0A0B0C0D0E0F"));
  ASSERT_TRUE(cameras.GetCamera("RTSP-0A0B0C"));
  EXPECT_EQ(cameras.GetCameras().size(), 2);
  // A stored entry of a type that makes no camera is passed over, and said so.
  EXPECT_TRUE(
      log.Has("ERROR Camera Registrar - Failed to create camera CameraX from entry - "
              "entry type \"UVC\" not supported"));

  registrar.OnManualEntryRemoved(folder_entry);
  EXPECT_FALSE(cameras.GetCamera("ImageFolder0A0B0C0D0E0F"));
  registrar.OnDeviceRemoved(Uvc(1, 2, "3"));  // Nothing to remove.

  // The entry is valid, as its identifier in the log shows, but it has no context, and no camera
  // comes of it.
  UvcEntry unusable = Uvc(1, 2, "3");
  registrar.OnDeviceAdded(unusable);
  EXPECT_TRUE(log.Has("ERROR Camera Registrar - Failed to create camera 0001.0002.3 from entry"));
}

}  // namespace
}  // namespace velmor::video
