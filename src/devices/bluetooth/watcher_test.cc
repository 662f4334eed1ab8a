/*
 * Runs the watcher with a real registrar and registry against a fake adapter and a clock that
 * moves only when told. The tasks run on real threads, so the tests wait for their effects with
 * Eventually() and for their sleeps with AwaitSleepers(). The second must come before Advance(): a
 * task that begins its sleep after the clock has moved would count from the later time and miss
 * its end.
 */
#include "devices/bluetooth/watcher.h"

#include <filesystem>
#include <future>
#include <thread>

#include "base/clock_testing.h"
#include "base/file.h"
#include "devices/bluetooth/central_testing.h"
#include "devices/bluetooth/registrar.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::ble {
namespace {

constexpr std::string_view kLogger = "11:22:33:44:55:66";
constexpr std::string_view kSensorTagName = "CC2650 SensorTag";

// Two of the tag's services, which is all that a connection needs.
const FakeGatt kSensorTagGatt = {
    {"F000AA20-0451-4000-B000-000000000000",
     {"F000AA21-0451-4000-B000-000000000000", "F000AA22-0451-4000-B000-000000000000"}},
    {"F000AA40-0451-4000-B000-000000000000",
     {"F000AA41-0451-4000-B000-000000000000", "F000AA42-0451-4000-B000-000000000000"}}};

// Gives each index below 65536 its own address: 300 is 1 * 256 + 44 and ends in "01:2C".
std::string AddressOf(int index) {
  return fmt::format("11:22:33:44:{:02X}:{:02X}", index / 256, index % 256);
}

// Linux lists one entry in this folder for each thread of the process.
size_t ThreadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

// Waits, in real time, for what other tasks do.
bool Eventually(const std::function<bool()>& condition) {
  // Gives up after 3000 rounds of 10 ms, about 30 seconds, with a last look at the end.
  for (int round = 0; round < 3000; ++round) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Holds up the events of devices until it is let go.
class HeldObserver final : public EventObserver {
 public:
  // Blocks the thread that announces the event, along with the locks it holds. After Release() the
  // flag stays set, so later events pass straight through.
  void OnNotify(const Event& /*event*/) override {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

  void AwaitArrival() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return arrived_; });
  }

  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

// A second past the limit, so the checks do not hang on the exact moment.
constexpr Duration kSilenceLimitForTests = BleDeviceWatcher::kSilenceLimit + 1s;

// The registrar is declared after the clock, the registry and the advertising data handler, so it
// is destroyed before them, together with the watcher that it owns. The two raw pointers only look
// into objects owned through it.
class WatcherTest : public testing::Test {
 protected:
  void Watch(bool continuous_scan) {
    auto adapter = std::make_unique<FakeAdapter>();
    // Kept before the move, since the watcher takes the adapter and does not give it out again.
    adapter_ = adapter.get();
    auto watcher = std::make_unique<BleDeviceWatcher>(std::move(adapter), clock_, advertisements_,
                                                      continuous_scan);
    watcher_ = watcher.get();
    registrar_.AddWatcher(std::move(watcher));
    registrar_.Start();
  }

  bool Present() const { return devices_.GetBleDevice(kLogger) != nullptr; }

  // Tests repeat this until it succeeds, because the scan starts on a task of its own.
  bool Advertise() {
    return adapter_->Scan({std::string(kLogger), "TR71A_1", {{kTandDCompany, std::string(16, 0)}}});
  }

  log::CapturedLog log_;
  TestClock clock_;
  AdvertisingDataHandler advertisements_;
  BleComponent devices_;
  DeviceRegistrar registrar_{devices_, clock_};
  FakeAdapter* adapter_ = nullptr;
  BleDeviceWatcher* watcher_ = nullptr;
};

TEST_F(WatcherTest, AnAdvertiserGoesAfterTwoMinutesOfSilenceAndComesBackAsNew) {
  Watch(/*continuous_scan=*/true);
  ASSERT_TRUE(Eventually([this] { return Advertise(); }));
  ASSERT_TRUE(Present());
  const std::shared_ptr<BleDevice> first = devices_.GetBleDevice(kLogger);

  // The start's window and the logger's silence.
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  clock_.Advance(100s);
  // The start's window closes on a task of its own, which nothing else here waits for.
  ASSERT_TRUE(Eventually([this] { return !watcher_->IsPairing(); }));
  // Heard again at 100 s, the logger is now due at 220 s. The sweep wakes at 120 s or later, finds
  // time left and sleeps again; at 130 s that is 90 s.
  Advertise();
  clock_.Advance(30s);
  // The sweep must be asleep again before the clock moves on.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  EXPECT_TRUE(Present());

  // Now at 220 s, exactly 120 s after the last advertisement: nothing remains, which already
  // counts as gone.
  clock_.Advance(90s);
  // The line is written just after the device has gone.
  ASSERT_TRUE(Eventually(
      [this] { return log_.Has("BLE Advertising device removed: " + std::string(kLogger)); }));
  EXPECT_FALSE(Present());
  // The scan goes on, with the window closed.
  EXPECT_TRUE(adapter_->IsScanning());
  EXPECT_FALSE(watcher_->IsPairing());

  Advertise();
  ASSERT_TRUE(Present());
  // `first` still holds the old device, so a new one cannot have been given its memory and the
  // pointers truly differ.
  EXPECT_NE(devices_.GetBleDevice(kLogger), first);
}

// Else a device added meanwhile would outlive the stop, and the central that it uses.
TEST_F(WatcherTest, AStopWaitsForTheDeviceBeingAddedAndForgetsIt) {
  HeldObserver held;
  // Set before the watcher starts, so that the very first announcement is held up.
  devices_.SetDataEventObserver(&held);
  Watch(/*continuous_scan=*/true);
  std::thread advertiser([this] { Eventually([this] { return Advertise(); }); });
  // From here the advertising thread stands inside DeviceAdded and holds the handler's lock in
  // shared mode.
  held.AwaitArrival();

  auto stopped = std::async(std::launch::async, [this] { registrar_.Stop(); });
  // A timeout is the wanted result: the stop is still waiting for the report to end.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held.Release();
  stopped.get();
  advertiser.join();
  EXPECT_FALSE(Present());
}

TEST_F(WatcherTest, AConnectedSensorGoesWithItsConnectionAndReconnectsAsNew) {
  const std::string sensor_tag = "A0:E6:F8:00:00:01";
  const ScanResult advertisement{sensor_tag, "CC2650 SensorTag", {}};
  Watch(/*continuous_scan=*/false);
  // Two of the tag's services, which is all that the connection needs.
  adapter_->AcceptConnections(
      {{"F000AA20-0451-4000-B000-000000000000",
        {"F000AA21-0451-4000-B000-000000000000", "F000AA22-0451-4000-B000-000000000000"}},
       {"F000AA40-0451-4000-B000-000000000000",
        {"F000AA41-0451-4000-B000-000000000000", "F000AA42-0451-4000-B000-000000000000"}}});
  // `connections` counts from the start of the test, so the second call expects 2. Each call moves
  // the clock by 2 s, and both together stay well inside the start's window of 20 s.
  const auto connect = [&](int connections) {
    // Each attempt pauses before it looks at the device's services, beside the start's window.
    ASSERT_TRUE(Eventually([&] {
      adapter_->Scan(advertisement);
      return adapter_->Connections() == connections;
    }));
    ASSERT_TRUE(clock_.AwaitSleepers(2));
    clock_.Advance(2s);
    ASSERT_TRUE(Eventually([&] { return devices_.GetBleDevice(sensor_tag) != nullptr; }));
  };

  connect(1);
  const std::shared_ptr<BleDevice> first = devices_.GetBleDevice(sensor_tag);
  // The line follows the announcement.
  ASSERT_TRUE(Eventually([&] { return log_.Has("BLE device connected: " + sensor_tag); }));
  // Another device's connection is none of its business.
  adapter_->Disconnected("A0:E6:F8:00:00:02");
  EXPECT_EQ(devices_.GetBleDevice(sensor_tag), first);

  adapter_->Disconnected(sensor_tag);
  // Needs no waiting, as the loss is reported on the thread that tells of it.
  EXPECT_EQ(devices_.GetBleDevice(sensor_tag), nullptr);
  EXPECT_TRUE(log_.Has("BLE device disconnected: " + sensor_tag));

  // While the window is open, its next advertisement connects it again.
  connect(2);
  EXPECT_NE(devices_.GetBleDevice(sensor_tag), first);
}

TEST_F(WatcherTest, AnAdvertisementUnderAConnectedDevicesAddressTakesNothingOver) {
  const std::string sensor_tag = "A0:E6:F8:00:00:01";
  Watch(/*continuous_scan=*/true);
  adapter_->AcceptConnections(kSensorTagGatt);
  ASSERT_TRUE(Eventually([&] {
    adapter_->Scan({sensor_tag, std::string(kSensorTagName), {}});
    return adapter_->Connections() == 1;
  }));
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  clock_.Advance(2s);
  ASSERT_TRUE(Eventually([&] { return devices_.GetBleDevice(sensor_tag) != nullptr; }));
  const std::shared_ptr<BleDevice> connected = devices_.GetBleDevice(sensor_tag);

  // The same address under a logger's name, which continuous scanning would otherwise record as a
  // new advertiser.
  ASSERT_TRUE(adapter_->Scan({sensor_tag, "TR71A_1", {{kTandDCompany, std::string(16, 0)}}}));
  EXPECT_EQ(devices_.GetBleDevice(sensor_tag), connected);
  // Had the address been recorded as an advertiser, the sweep would now report it removed. The
  // short real pause gives such a wrong removal time to show.
  clock_.Advance(kSilenceLimitForTests);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(devices_.GetBleDevice(sensor_tag), connected);
}

TEST_F(WatcherTest, AdvertisersAreBoundedAndSweptByOneTask) {
  Watch(/*continuous_scan=*/true);
  ASSERT_TRUE(Eventually([this] { return adapter_->IsScanning(); }));
  const size_t threads_before = ThreadsOfThisProcess();
  // With 612 addresses, 512 are recorded and the last 100 are refused.
  const int count = static_cast<int>(BleDeviceWatcher::kMaxAdvertisers) + 100;
  for (int index = 0; index < count; ++index) {
    ASSERT_TRUE(
        adapter_->Scan({AddressOf(index), "TR71A_1", {{kTandDCompany, std::string(16, 0)}}}));
  }
  EXPECT_EQ(devices_.GetBleDevices().size(), BleDeviceWatcher::kMaxAdvertisers);
  // Leaves room for a few unrelated threads, while a task for each device would add hundreds.
  EXPECT_LT(ThreadsOfThisProcess(), threads_before + 5);
  EXPECT_TRUE(log_.Has("WARN Device Watcher - 512 advertising devices are present"));

  // The start's window and the one sweep.
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  clock_.Advance(kSilenceLimitForTests);
  ASSERT_TRUE(Eventually([this] { return devices_.GetBleDevices().empty(); }));
  // Index 612 was not used above, and the emptied map has room for it again.
  ASSERT_TRUE(adapter_->Scan({AddressOf(count), "TR71A_1", {{kTandDCompany, std::string(16, 0)}}}));
  EXPECT_EQ(devices_.GetBleDevices().size(), 1u);
}

// Tags that connect but show no services: each attempt takes five pauses of two seconds.
TEST_F(WatcherTest, ConnectionAttemptsAreBoundedEndWithTheWindowAndHoldNoAdvertisementUp) {
  Watch(/*continuous_scan=*/true);
  // Replaces the start's window by one without an end, so no window's sleep is among the sleepers
  // counted below.
  registrar_.EnableBleDiscovery();
  adapter_->AcceptConnections({});
  ASSERT_TRUE(Eventually([this] { return adapter_->IsScanning(); }));
  // Six tags compete for four places, so two are dropped. Their advertisements are not repeated.
  for (int index = 0; index < 6; ++index) {
    adapter_->Scan({fmt::format("A0:E6:F8:00:00:{:02X}", index), std::string(kSensorTagName), {}});
  }
  ASSERT_TRUE(Eventually([this] { return adapter_->Connections() == 1; }));

  // A logger is followed while a tag is being connected.
  auto advertised = std::async(std::launch::async, [this] { return Advertise(); });
  // The clock stands still, so the first attempt is still pausing. The logger gets through only if
  // that attempt does not hold `mutex_`.
  EXPECT_EQ(advertised.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const auto run_attempts = [this](int attempts) {
    // Five pauses of 2 s make 10 s for an attempt, so four attempts take 20 rounds and 40 s. That
    // is short of the logger's 120 s, so it stays present.
    for (int round = 0; round < attempts * 5; ++round) {
      ASSERT_TRUE(clock_.AwaitSleepers(2));  // The logger's sweep, and the attempt.
      clock_.Advance(2s);
    }
  };
  const int bound = static_cast<int>(BleDeviceWatcher::kMaxWaitingAttempts);
  run_attempts(bound);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Exactly four: the two dropped tags left nothing behind that would try them later.
  EXPECT_EQ(adapter_->Connections(), bound);
  EXPECT_TRUE(Present());

  // Those that wait when the window closes are not tried.
  for (int index = 0; index < 6; ++index) {
    adapter_->Scan({fmt::format("A0:E6:F8:00:01:{:02X}", index), std::string(kSensorTagName), {}});
  }
  // The fifth connection in all belongs to the one attempt that runs; three more wait behind it.
  ASSERT_TRUE(Eventually([&] { return adapter_->Connections() == bound + 1; }));
  registrar_.DisableBleDiscovery();
  // Lets the running attempt finish, so that the waiting ones get their turn and find the window
  // closed.
  run_attempts(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(adapter_->Connections(), bound + 1);
}

TEST_F(WatcherTest, WithoutContinuousScanningLoggersAreNeverFound) {
  Watch(/*continuous_scan=*/false);
  // The adapter does deliver the advertisement; it is OnScanResult() that drops it.
  ASSERT_TRUE(Eventually([this] { return Advertise(); }));
  EXPECT_FALSE(Present());
}

TEST_F(WatcherTest, AWindowOpenedMeanwhileOutlastsTheStartsWindow) {
  Watch(/*continuous_scan=*/false);
  ASSERT_TRUE(Eventually([this] { return adapter_->IsScanning(); }));
  registrar_.EnableBleDiscoveryDuration(60);
  EXPECT_TRUE(registrar_.IsBleDiscoveryEnabled());
  // The second scan task runs into the first one. Waiting for its line makes sure that it has had
  // its turn before the clock moves.
  EXPECT_TRUE(Eventually(
      [this] { return log_.Has("Device Watcher - Failed to start scan - Scan already running"); }));

  // Only the new window's end sleeps; the start's was cancelled when the new one opened.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(20s);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // At 20 s the start's window would have closed pairing; the new one has 40 s left.
  EXPECT_TRUE(watcher_->IsPairing());
  EXPECT_TRUE(adapter_->IsScanning());

  // Reaches 60 s, the end of the window. The checks after the wait do not wait themselves, so the
  // registrar's flag has to fall after the watcher has closed.
  clock_.Advance(40s);
  ASSERT_TRUE(Eventually([this] { return !registrar_.IsBleDiscoveryEnabled(); }));
  EXPECT_FALSE(watcher_->IsPairing());
  EXPECT_FALSE(adapter_->IsScanning());
}

TEST_F(WatcherTest, AWindowTooLongForTheClockHasNoEnd) {
  Watch(/*continuous_scan=*/false);
  // A signed 64-bit count of nanoseconds ends after about 292 years, far below this number of
  // seconds.
  registrar_.EnableBleDiscoveryDuration(std::numeric_limits<int64_t>::max());
  // Counted in nanoseconds, the end would lie in the past.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(registrar_.IsBleDiscoveryEnabled());
  EXPECT_TRUE(watcher_->IsPairing());
}

TEST_F(WatcherTest, AWindowClosedAtOnceLeavesNoScan) {
  Watch(/*continuous_scan=*/false);
  // Repeated, because the scan task may run before, during or after the closing, and each order
  // must leave no scan.
  for (int round = 0; round < 20; ++round) {
    registrar_.EnableBleDiscovery();
    registrar_.DisableBleDiscovery();
    EXPECT_FALSE(registrar_.IsBleDiscoveryEnabled());
    EXPECT_FALSE(watcher_->IsPairing());
  }
  // Whichever scan had begun was stopped, and none began after.
  const int scans = adapter_->Scans();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A scan task that was still waiting to run must find the scan no longer wanted, so the count
  // stands still.
  EXPECT_EQ(adapter_->Scans(), scans);
  EXPECT_FALSE(adapter_->IsScanning());
}

TEST(ContinuousScanSettingTest, OnlyTheBooleanTrueSwitchesItOn) {
  const log::CapturedLog log;
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("BleConfig.json");
  // Besides the wrong types and the missing key, "[true]" is valid JSON but no object, and "{"
  // does not parse.
  const struct {
    std::string_view content;
    bool on;
  } cases[] = {
      {R"({"ContinuousScanEnabled": true})", true},
      {R"({"ContinuousScanEnabled": "true"})", false},
      {R"({"ContinuousScanEnabled": false})", false},
      {R"({"Listen": {}})", false},
      {"[true]", false},
      {"{", false},
  };
  for (const auto& [content, on] : cases) {
    MUST(WriteFile(path, content));
    EXPECT_EQ(ReadContinuousScanSetting(path), on) << content;
  }
  // No such file was written, so this takes the path of a failed read, which also logs the line
  // checked next.
  EXPECT_FALSE(ReadContinuousScanSetting(folder.Path("missing.json")));
  EXPECT_TRUE(log.Has("Device Watcher - Failed to read configuration file: - "));
}

}  // namespace
}  // namespace velmor::ble
