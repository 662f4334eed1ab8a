/*
 * Runs the whole nightly job on a temporary folder, a real readings database and a clock that the
 * tests move by hand. Each test lays out files or readings, calls RunKeeping with a number of
 * days, and then checks what is left and what was logged. The job is reached only through its
 * schedule, so the cron entry is tested along with the deletions.
 */
#include "services/control/maintenance/maintenance.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <thread>

#include "base/clock_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/log/log_testing.h"
#include "platform/readings/store.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

class MaintenanceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(settings_.Init()); }
  // Closes the scheduler while maintenance_ still exists, because the scheduled callback points to
  // it.
  void TearDown() override { scheduler_.Close(); }

  // Makes an empty file, with the folders above it.
  void Make(std::string_view name) {
    ASSERT_OK(MakeFolders(FolderName(folder_.Path(name))));
    ASSERT_OK(WriteFile(folder_.Path(name), ""));
  }

  // The tests look readings up by number, which counts from 1 in the order of these calls.
  void Store(std::string_view time) {
    ASSERT_OK(store_.Insert({.timestamp = MUST(ParseRfc3339(time)), .data = "text"}));
  }

  // Lets three o'clock come, with one period of retention for everything.
  void RunKeeping(int64_t days) {
    ASSERT_OK(settings_.Update([days](ControlManagerConfig& settings) {
      settings.maintenance = {.start_time_hour = 3,
                              .log_save_days = days,
                              .media_save_days = days,
                              .sensor_save_days = days};
    }));
    maintenance_.ReloadCronSchedule();
    ASSERT_OK(scheduler_.Start());
    // The scheduler must already be asleep on the test clock, or the jump could come before it has
    // begun to wait for three o'clock.
    ASSERT_TRUE(clock_.AwaitSleepers());
    // The clock stands at 03:00:30 before and after the jump, so each call passes three o'clock
    // exactly once.
    clock_.Advance(24h);
    // Once the scheduler sleeps again it has dealt with that hour. Stopping and waiting then lets
    // the run end before a test looks at the files.
    ASSERT_TRUE(clock_.AwaitSleepers());
    scheduler_.Stop();
    scheduler_.Wait();
  }

  log::CapturedLog log_;
  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const readings::Store store_ = MUST(readings::Store::Open(folder_.Path("readings.db")));
  SensorDatabase readings_{folder_.Path("readings.db")};
  SettingsFile settings_{folder_.Path("wcm.config")};
  // Half a minute past three, so the first run falls on 21 December, and a period of 7 days
  // reaches back to the 14th.
  TestClock clock_{MUST(ParseRfc3339("2026-12-20T03:00:30+09:00"))};
  cron::Scheduler scheduler_{clock_};
  // Declared last, since it holds references to the settings, readings, scheduler and clock above
  // and must be destroyed before them.
  Maintenance maintenance_{
      settings_, {folder_.Path("logs"), folder_.Path("media")}, readings_, scheduler_, clock_};
};

TEST_F(MaintenanceTest, RemovesExactlyWhatIsOld) {
  // Maps each file to whether it outlives the run. The cutoff day is 14 December, which goes,
  // while the 15th stays. "media/camera/20200101" stays because it is a file, and "2020" because
  // it is too short for a day folder.
  const std::map<std::string, bool> stays = {
      {"logs/kindrel-2026-12-14.log", false},
      {"logs/componentdebug-2026-01-01.log-action", false},
      {"logs/kindrel-2026-12-15.log", true},
      {"logs/kindrel-2026-12-01.1.log", true},
      {"logs/nlog-internal-2026-01-01.log", true},
      {"media/camera/20261214/picture.jpg", false},
      {"media/camera/20261215/picture.jpg", true},
      {"media/camera/20200101", true},
      {"media/input/001.jpg", true},
      {"media/input/2020/picture.jpg", true},
      {"media/loose.jpg", true},
  };
  for (const auto& [name, kept] : stays) Make(name);
  // One nanosecond before the cutoff day, and so deleted. The next reading, at the first instant
  // of that day, stays although the run comes hours later in the day.
  Store("2026-12-13T23:59:59.999999999Z");
  Store("2026-12-14T00:00:00Z");

  RunKeeping(7);
  for (const auto& [name, kept] : stays) EXPECT_EQ(PathExists(folder_.Path(name)), kept) << name;
  EXPECT_FALSE(MUST(store_.Find(1)));
  EXPECT_TRUE(MUST(store_.Find(2)));
}

// The video manager writes the media folder: a link there must not lead the deletion elsewhere.
TEST_F(MaintenanceTest, LinksInTheMediaFolderAreNotFollowed) {
  Make("elsewhere/20200101/picture.jpg");
  Make("media/camera/20200101/picture.jpg");
  ASSERT_EQ(::symlink(folder_.Path("elsewhere").c_str(), folder_.Path("media/linked").c_str()), 0);

  RunKeeping(7);
  EXPECT_TRUE(PathExists(folder_.Path("elsewhere/20200101/picture.jpg")));
  EXPECT_TRUE(PathExists(folder_.Path("media/linked")));
  // Shows that the run did delete day folders, so that the link was spared for being a link.
  EXPECT_FALSE(PathExists(folder_.Path("media/camera/20200101")));
  EXPECT_TRUE(log_.Has("WARN Failed to read the media data dir."));
}

// A link may also take the place of a device's folder while a run goes through the folder.
TEST_F(MaintenanceTest, ALinkThatReplacesAFolderMeanwhileIsNotFollowed) {
  Make("elsewhere/20200101/picture.jpg");
  ASSERT_OK(MakeFolders(folder_.Path("media")));
  std::atomic<bool> done = false;
  // Swaps the device's folder for a link and back without pause, and makes the day folder anew
  // each round so that there is something to delete.
  std::thread swapping([&] {
    const std::string device = folder_.Path("media/camera");
    const std::string aside = folder_.Path("media/aside");
    while (!done) {
      std::ignore = MakeFolders(JoinPath(device, "20200101"));
      ::rename(device.c_str(), aside.c_str());
      ::symlink(folder_.Path("elsewhere").c_str(), device.c_str());
      ::unlink(device.c_str());
      ::rename(aside.c_str(), device.c_str());
    }
  });
  // The moment of the swap is left to chance, hence the many nights. The loop ends early once the
  // folder outside has been lost.
  for (int night = 0; night < 300 && PathExists(folder_.Path("elsewhere/20200101")); ++night) {
    RunKeeping(7);
  }
  // The thread uses local variables and must be joined before they go out of scope.
  done = true;
  swapping.join();
  EXPECT_TRUE(PathExists(folder_.Path("elsewhere/20200101/picture.jpg")));
}

TEST_F(MaintenanceTest, NoPeriodAndAHugeOneKeepEverything) {
  Make("logs/kindrel-2000-01-01.log");
  Make("media/camera/20000101/picture.jpg");
  Store("2000-01-01T00:00:00Z");

  // Zero and -1 are no period, 800,000 days lead to before the year 1, and the largest value is
  // first capped to 3,660,000 days.
  for (const int64_t days : {0L, -1L, 800'000L, std::numeric_limits<int64_t>::max()}) {
    RunKeeping(days);
  }
  EXPECT_TRUE(PathExists(folder_.Path("logs/kindrel-2000-01-01.log")));
  EXPECT_TRUE(PathExists(folder_.Path("media/camera/20000101")));
  EXPECT_TRUE(MUST(store_.Find(1)));
  EXPECT_TRUE(log_.Has("WARN Sensor data retention period is invalid value. [-1]"));

  // Each reload has replaced the entry before it.
  EXPECT_THAT(log_.Lines(), testing::Contains("INFO Storage maintenance completed.").Times(4));
}

TEST_F(MaintenanceTest, AFailedDeletionOfReadingsIsLogged) {
  // The database still opens without the table, so it is the deletion itself that fails.
  ASSERT_OK(
      MUST(sqlite::Database::Open(folder_.Path("readings.db"))).Execute("DROP TABLE SensorData"));
  RunKeeping(7);
  EXPECT_TRUE(log_.Has("WARN Failed to delete sensor readings."));
}

}  // namespace
}  // namespace velmor::control
