#include "devices/serial/status/tracker.h"

#include <gmock/gmock.h>

#include "base/clock_testing.h"
#include "base/file.h"
#include "devices/serial/registry/database.h"
#include "devices/serial/registry/device_records.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::serial {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class StatusTrackerTest : public testing::Test {
 protected:
  // Each device's id is its model.
  void Hear(const std::string& model, Duration ago = 0s) {
    ASSERT_OK(DeviceRecords(database_, {}).Save(model, {.model_name = model}));
    tracker_.OnNotify({"dongle", model, DeviceAliveData{clock_.Now() - ago}});
  }

  // Gives the changes since the last call.
  std::vector<std::string> ScanAfter(Duration duration) {
    clock_.Advance(duration);
    tracker_.InferAllOnlineStatus();
    return std::exchange(changes_, {});
  }

  void OnChange(const DeviceStatus& status, bool inferred) {
    if (also_on_change_) also_on_change_(status);
    changes_.push_back(fmt::format("{} {} {}", status.device_id, inferred ? "seems" : "is",
                                   status.online == OnlineStatus::kOnline ? "online" : "offline"));
  }

  log::CapturedLog log_;
  TestClock clock_;
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  sqlite::Database database_ = MUST(OpenRegistrationDatabase(folder_.Path("registration.db")));
  StatusStore store_{database_};
  std::vector<std::string> changes_;
  std::function<void(const DeviceStatus&)> also_on_change_;
  StatusTracker tracker_{store_, clock_, std::bind_front(&StatusTrackerTest::OnChange, this)};
};

TEST_F(StatusTrackerTest, SilenceBeyondTheModelsThresholdIsOffline) {
  Hear("LUMI.weather");
  Hear("velmor co2");
  Hear("my velmor co2");
  EXPECT_THAT(ScanAfter(60s), ElementsAre("LUMI.weather seems online", "velmor co2 seems online"));
  EXPECT_THAT(ScanAfter(1s), ElementsAre("velmor co2 seems offline"));
  EXPECT_THAT(ScanAfter(88min), IsEmpty());

  tracker_.OnNotify({"dongle", "", TrackerControl{false}});
  EXPECT_THAT(ScanAfter(2min), IsEmpty());
  tracker_.OnNotify({"dongle", "", TrackerControl{true}});
  EXPECT_THAT(ScanAfter(0s), ElementsAre("LUMI.weather seems offline"));
}

TEST_F(StatusTrackerTest, NothingIsOfflineBeforeItCouldHaveBeenHeard) {
  Hear("lumi.plug", 24h);
  EXPECT_THAT(ScanAfter(90min), IsEmpty());
  EXPECT_THAT(ScanAfter(1s), ElementsAre("lumi.plug seems offline"));
}

TEST_F(StatusTrackerTest, SilenceIsTimedWhateverTheWallClockIsSetTo) {
  Hear("velmor co2");
  EXPECT_THAT(ScanAfter(59s), ElementsAre("velmor co2 seems online"));
  clock_.Set(clock_.Now() - 24h);
  EXPECT_THAT(ScanAfter(2s), ElementsAre("velmor co2 seems offline"));

  Hear("velmor co2 b");
  clock_.Set(clock_.Now() + 48h);
  EXPECT_THAT(ScanAfter(1s), ElementsAre("velmor co2 b seems online"));
}

TEST_F(StatusTrackerTest, AScanKeepsWhatADeviceSaidWhileItRan) {
  Hear("velmor co2");
  // Heard before its model was known, its status is unknown until a scan infers it.
  tracker_.OnNotify({"dongle", "lumi.b", DeviceAliveData{clock_.Now()}});
  ASSERT_OK(DeviceRecords(database_, {}).Save("lumi.b", {.model_name = "lumi.b"}));

  also_on_change_ = [this](const DeviceStatus& status) {
    if (status.device_id != "velmor co2") return;
    tracker_.OnNotify({"dongle", "lumi.b", DeviceAliveData{clock_.Now(), OnlineStatus::kOffline}});
  };
  EXPECT_THAT(ScanAfter(61s), ElementsAre("velmor co2 seems online", "lumi.b is offline",
                                          "velmor co2 seems offline"));
  EXPECT_EQ(MUST(store_.Get("lumi.b")).online, OnlineStatus::kOffline);
}

TEST_F(StatusTrackerTest, StoresWhatADeviceSaysOfItself) {
  tracker_.OnNotify({"gps", "", DeviceAliveData{clock_.Now() + 120ms, OnlineStatus::kOnline}});
  tracker_.OnNotify({"gps", "", DeviceAliveData{Time(), OnlineStatus::kOffline}});
  EXPECT_EQ(MUST(store_.Get("gps")).online, OnlineStatus::kOffline);
  tracker_.OnNotify({"gps", "", DeviceAliveData{Time(), OnlineStatus::kUnknown}});

  EXPECT_THAT(changes_, ElementsAre("gps is online", "gps is offline"));
  EXPECT_EQ(MUST(store_.Get("gps")).last_seen, clock_.Now() + 120ms);
  EXPECT_EQ(MUST(database_.One<std::string>("SELECT last_seen FROM DeviceStatus")),
            "2024-01-01 00:00:00.12+00:00");
}

}  // namespace
}  // namespace velmor::serial
