/*
 * Tests CameraCore through a small camera kind whose fetch and record functions a test can
 * replace, with observers and atomic counters to show what happened. Timing tests use a TestClock:
 * they wait until the loop sleeps, advance to just before the due time, check that nothing
 * happened, and then cross it. Capture tests without one run in real time and poll with
 * Eventually(). Functions and observer fields must be set before Capture(true), because the
 * capture task reads them without a lock.
 */
#include "devices/video/cameras/camera_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/clock_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::video {
namespace {

// A kind whose pictures come from the test.
class TestCamera final : public CameraCore {
 public:
  // Interval 0 makes pictures follow at once unless a test sets another, and "Mode" is the one
  // property that stored settings can change.
  explicit TestCamera(Clock& clock = Clock::System())
      : CameraCore(
            {.model_name = "Test", .name = "Test camera", .device_id = "Cam1"},
            {.capture_type = CaptureType::kPicture, .interval = 0},
            {CameraProperty::Make("Mode", "Mode", "a", PropertyType::kString, DisplayType::kText)},
            clock) {}
  // The task uses the function members and counters below, so it has to end before they are
  // destroyed.
  ~TestCamera() override { Destroy(); }

  void SetCameraInfo(const std::optional<CameraInfo>& info) override { Update(info); }

  std::function<Result<std::string>(const Context&)> fetch = [](const Context&) {
    return Result<std::string>("jpeg");
  };
  Recording record;
  std::atomic<int> fetches = 0;
  std::atomic<int> in_flight = 0;
  // A value above 1 would show that two fetches overlapped, for instance because a new task
  // started before the old one ended.
  std::atomic<int> most_in_flight = 0;
  std::atomic<int> failures = 0;
  bool scheduled = false;  // Fetches on a task of their own.

 protected:
  std::optional<CaptureTask> CaptureTaskFor(CaptureType type) override {
    // Without a `record` function the video type falls through to the next check and has no task.
    if (type == CaptureType::kVideo && record) {
      return [this](const Context& context) { RunVideoLoop(context, record, 30s); };
    }
    if (type != CaptureType::kPicture) return std::nullopt;
    return [this](const Context& context) {
      const PictureFetch counted = [this](const Context& fetching) {
        most_in_flight = std::max(most_in_flight.load(), ++in_flight);
        Result<std::string> picture = fetch(fetching);
        --in_flight;
        // Counted before the loop decides whether to deliver, so a fetch seen here may not have
        // reached the observers yet.
        ++fetches;
        return picture;
      };
      const auto failed = [this](const Error&) { ++failures; };
      if (scheduled) {
        RunPictureSchedule(context, counted, failed);
      } else {
        RunPictureLoop(context, counted, failed);
      }
    };
  }
};

class CountingObserver final : public EventObserver {
 public:
  // The event is stored before the wait, and the lock is released first, so Count() can see an
  // event whose observer is still blocked. Once the future is ready, later events pass without
  // waiting.
  void OnNotify(const Event& event) override {
    {
      const std::lock_guard lock(mutex);
      events.push_back(event);
    }
    if (block.valid()) block.wait();
  }

  size_t Count() {
    const std::lock_guard lock(mutex);
    return events.size();
  }

  std::mutex mutex;
  std::vector<Event> events;
  std::shared_future<void> block;
};

TEST(CameraCoreTest, AtIntervalZeroPicturesFollowOneAnotherWithOneFetchInFlight) {
  TestCamera camera;
  auto observer = std::make_shared<CountingObserver>();
  camera.Register(observer);
  camera.Register(observer);  // Once is enough.
  camera.SetCameraInfo(CameraInfo{.capture_type = CaptureType::kPicture,
                                  .store_image = true,
                                  .interval = 0,
                                  .draw_bounding_boxes = false});
  camera.Capture(true);
  // The flag is already on, so this must change nothing; a second task would show up in
  // most_in_flight.
  camera.Capture(true);
  ASSERT_TRUE(Eventually([&] { return observer->Count() >= 20; }));
  camera.Capture(false);
  EXPECT_FALSE(camera.Settings().enabled);
  EXPECT_EQ(camera.most_in_flight, 1);

  const size_t delivered = observer->Count();
  // The fetch under way when capture stopped is not delivered.
  EXPECT_GE(delivered + 1, static_cast<size_t>(camera.fetches.load()));
  // Read without the observer's lock, since Capture(false) has waited for the task that adds
  // events.
  const Event& event = observer->events.front();
  EXPECT_EQ(event.From(), "Cam1");
  EXPECT_EQ(event.payload.snapshot.bytes, "jpeg");
  EXPECT_TRUE(event.payload.store_image);
  EXPECT_FALSE(event.payload.draw_bb);
  // Gives a task that was wrongly left running time to deliver something.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(observer->Count(), delivered);
}

TEST(CameraCoreTest, AFailedFetchAtIntervalZeroWaitsASecond) {
  for (const bool scheduled : {false, true}) {
    TestClock clock;
    TestCamera camera(clock);
    camera.scheduled = scheduled;
    camera.fetch = [](const Context&) -> Result<std::string> { return Error("no picture"); };
    camera.Capture(true);
    // A sleeper means that the loop has counted the fetch, reported the failure and reached its
    // pause.
    ASSERT_TRUE(clock.AwaitSleepers(1)) << scheduled;
    EXPECT_EQ(camera.fetches, 1);
    EXPECT_EQ(camera.failures, 1);
    // One millisecond short of the second, so the loop must still be asleep.
    clock.Advance(999ms);
    ASSERT_TRUE(clock.AwaitSleepers(1));
    EXPECT_EQ(camera.fetches, 1);
    clock.Advance(1ms);
    ASSERT_TRUE(Eventually([&] { return camera.fetches == 2; })) << scheduled;
    camera.Destroy();
  }
}

TEST(CameraCoreTest, AnIntervalOfCenturiesWaitsAndNeverFetchesBackToBack) {
  for (const bool scheduled : {false, true}) {
    for (const bool fails : {false, true}) {
      TestClock clock;
      TestCamera camera(clock);
      camera.scheduled = scheduled;
      // The interval is cut to a century. In each of the four combinations the loop must sleep
      // after its first fetch; a pause that overflowed to a negative value would be skipped, and
      // fetches would pile up.
      camera.SetCameraInfo(
          CameraInfo{.capture_type = CaptureType::kPicture, .interval = int64_t{1} << 62});
      if (fails) {
        camera.fetch = [](const Context&) -> Result<std::string> { return Error("no picture"); };
      }
      camera.Capture(true);
      ASSERT_TRUE(clock.AwaitSleepers(1)) << scheduled << fails;
      EXPECT_EQ(camera.fetches, 1) << scheduled << fails;
      camera.Destroy();
    }
  }
}

TEST(CameraCoreTest, TheIntervalRunsFromTheStartOfOneFetchToTheNext) {
  // The clock is declared before the camera, so it is still there when the camera's destructor
  // ends the sleeping task.
  TestClock clock;
  TestCamera camera(clock);
  camera.SetCameraInfo(CameraInfo{.capture_type = CaptureType::kPicture, .interval = 5});
  camera.fetch = [&clock](const Context&) -> Result<std::string> {
    clock.Advance(2s);  // The fetch itself takes two of the five seconds.
    return std::string("jpeg");
  };
  camera.Capture(true);
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // The fetch began at 0 s and ended at 2 s, so 3 s remain until the next is due at 5 s. This step
  // stops at 4.999 s, and the last millisecond starts the second fetch.
  clock.Advance(2999ms);
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(camera.fetches, 1);
  clock.Advance(1ms);
  ASSERT_TRUE(Eventually([&] { return camera.fetches == 2; }));
}

TEST(CameraCoreTest, SwitchingOffEndsTheTaskAndDropsThePictureInFlight) {
  TestCamera camera;
  auto observer = std::make_shared<CountingObserver>();
  camera.Register(observer);
  std::atomic<bool> fetching = false;
  camera.fetch = [&](const Context& context) -> Result<std::string> {
    fetching = true;
    // Blocks until the switch-off ends the context, so the fetch succeeds only after the stop and
    // its picture must be dropped.
    context.Wait();
    return std::string("late");
  };
  camera.Capture(true);
  ASSERT_TRUE(Eventually([&] { return fetching.load(); }));
  camera.Capture(false);
  // Capture(false) returns only after the task has ended, so no fetch can still be running.
  EXPECT_EQ(camera.in_flight, 0);
  EXPECT_EQ(observer->Count(), 0u);
}

TEST(CameraCoreTest, DestroyWaitsForASlowObserverAndNothingFollows) {
  TestCamera camera;
  auto observer = std::make_shared<CountingObserver>();
  std::promise<void> release;
  observer->block = release.get_future().share();
  camera.Register(observer);
  camera.Capture(true);
  ASSERT_TRUE(Eventually([&] { return camera.fetches == 1; }));

  std::atomic<bool> destroyed = false;
  std::thread remover([&] {
    camera.DeregisterAll();
    camera.Destroy();
    destroyed = true;
  });
  std::this_thread::sleep_for(50ms);
  // Destroy() must still be waiting, because the observer has not returned from its event.
  EXPECT_FALSE(destroyed);
  release.set_value();
  remover.join();
  // At interval 0 a second fetch would follow at once; the loop sees its ended context first.
  EXPECT_EQ(camera.fetches, 1);
  EXPECT_EQ(observer->events.size(), 1u);
}

TEST(CameraCoreTest, AScheduleFetchesOnWhileTheObserverIsSlowAndKeepsOnePicture) {
  TestCamera camera;
  camera.scheduled = true;
  std::atomic<int> taken = 0;
  camera.fetch = [&](const Context& context) -> Result<std::string> {
    const int number = ++taken;
    // Keeps the numbering slow enough to follow, and gives up as soon as the capture stops.
    if (!context.Sleep(1ms)) return Error("stopped");
    return std::to_string(number);
  };
  auto observer = std::make_shared<CountingObserver>();
  std::promise<void> release;
  observer->block = release.get_future().share();
  camera.Register(observer);
  camera.Capture(true);
  // The fetches go on while the observer holds the first picture.
  ASSERT_TRUE(Eventually([&] { return observer->Count() == 1; }));
  const int fetched = camera.fetches;
  // Five more fetches while the observer is blocked show that the two run independently;
  // RunPictureLoop() would stay at one fetch here.
  ASSERT_TRUE(Eventually([&] { return camera.fetches >= fetched + 5; }));
  EXPECT_EQ(observer->Count(), 1u);
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return observer->Count() >= 3; }));
  camera.Capture(false);
  EXPECT_EQ(camera.in_flight, 0);
  EXPECT_EQ(camera.most_in_flight, 1);

  // The second picture is one that waited for the observer: later ones were dropped meanwhile.
  const std::lock_guard lock(observer->mutex);
  // Reads the list directly, because Count() would take the mutex that this thread already holds.
  const auto number = [&](size_t index) {
    return std::stoi(observer->events[index].payload.snapshot.bytes);
  };
  EXPECT_EQ(number(0), 1);
  // At least 6 pictures were fetched before the release. If picture 2 was the one waiting, it lies
  // below 6 - 1 = 5, whereas keeping the newest would give a number close to the last fetch.
  EXPECT_LT(number(1), camera.fetches.load() - 1);
}

// Switches its camera off from within the picture event.
class SwitchingObserver final : public EventObserver {
 public:
  explicit SwitchingObserver(Camera& camera) : camera_(camera) {}
  void OnNotify(const Event&) override {
    ++events;
    camera_.Capture(false);
    // Set after Capture(false) has returned, which shows that the switch did not wait for the task
    // it runs on.
    switched = true;
  }

  std::atomic<int> events = 0;
  std::atomic<bool> switched = false;

 private:
  Camera& camera_;
};

TEST(CameraCoreTest, AnObserverMaySwitchCaptureOffDuringItsEvent) {
  TestCamera camera;
  auto observer = std::make_shared<SwitchingObserver>(camera);
  camera.Register(observer);
  camera.Capture(true);
  ASSERT_TRUE(Eventually([&] { return observer->switched.load(); }));
  EXPECT_FALSE(camera.Settings().enabled);

  // Switching on again from outside waits for the old task: one task, one event at a time.
  camera.Capture(true);
  // The second start brings one more event, in which the observer switches off again. Destroy()
  // then waits for that stopped task, so the count stays at 2.
  ASSERT_TRUE(Eventually([&] { return observer->events == 2; }));
  camera.Destroy();
  EXPECT_EQ(observer->events, 2);
  EXPECT_EQ(camera.most_in_flight, 1);
}

// Switches capture off during its first event, but only once a switch from outside has begun.
class LateSwitchingObserver final : public EventObserver {
 public:
  explicit LateSwitchingObserver(Camera& camera) : camera_(camera) {}
  void OnNotify(const Event&) override {
    // Only the first event switches. Later ones return at once, so the capture that the test
    // starts again stays on.
    if (in_event.exchange(true)) return;
    // The switch from outside turns the flag off before it waits for this task.
    EXPECT_TRUE(Eventually([&] { return !camera_.Settings().enabled; }));
    // The flag is already off and the waiting switch has taken the task, so this call must return
    // without touching either.
    camera_.Capture(false);
  }

  std::atomic<bool> in_event = false;

 private:
  Camera& camera_;
};

TEST(CameraCoreTest, AnObserverMaySwitchOffWhileASwitchFromOutsideWaitsForItsTask) {
  TestCamera camera;
  auto observer = std::make_shared<LateSwitchingObserver>(camera);
  camera.Register(observer);
  camera.Capture(true);
  ASSERT_TRUE(Eventually([&] { return observer->in_event.load(); }));
  // Waits for the observer's event to end, while the observer needs the capture lock for its own
  // switch: holding that lock during the wait would block both for good.
  camera.Capture(false);
  EXPECT_FALSE(camera.Settings().enabled);
  camera.Capture(true);
  EXPECT_TRUE(camera.Settings().enabled);
  camera.Destroy();
  EXPECT_EQ(camera.most_in_flight, 1);
}

TEST(CameraCoreTest, ACaptureTypeWithoutTaskOnlySetsTheFlag) {
  TestCamera camera;
  // No `record` is set, so the video type has no task here.
  camera.SetCameraInfo(CameraInfo{.capture_type = CaptureType::kVideo});
  camera.Capture(true);
  EXPECT_TRUE(camera.Settings().enabled);
  camera.Capture(false);
  EXPECT_FALSE(camera.Settings().enabled);
  EXPECT_EQ(camera.fetches, 0);
}

TEST(CameraCoreTest, RecordingsAreHourlyFilesAndAFailedOneWaitsHalfAMinute) {
  TestClock clock;
  TestCamera camera(clock);
  std::mutex mutex;
  std::vector<std::string> names;
  camera.record = [&](const Context&, Duration duration, FileBuilder& file) -> Status {
    EXPECT_EQ(duration, 3600s);
    const std::lock_guard lock(mutex);
    names.push_back(file.Fullpath());
    return Error("refused at once");
  };
  camera.SetCameraInfo(CameraInfo{.capture_type = CaptureType::kVideo});
  camera.Capture(true);
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // The pause after a failure is 30 s: at 29 s there must still be one name, and one more second
  // brings the second recording.
  clock.Advance(29s);
  ASSERT_TRUE(clock.AwaitSleepers(1));
  {
    const std::lock_guard lock(mutex);
    ASSERT_EQ(names.size(), 1u);
    // The name has no extension yet, since the recording would set it.
    EXPECT_TRUE(names[0].ends_with("Cam1automated")) << names[0];
    EXPECT_NE(names[0].find("/Cam1/"), std::string::npos) << names[0];
  }
  clock.Advance(1s);
  ASSERT_TRUE(Eventually([&] {
    const std::lock_guard lock(mutex);
    return names.size() == 2;
  }));
  // The mutex and the names are declared after the camera and so are destroyed before it. The task
  // that uses them must end here, not in the camera's destructor.
  camera.Capture(false);
}

TEST(CameraCoreTest, StoredSettingsChangeValuesOfKnownPropertiesOnly) {
  TestCamera camera;
  camera.Update(
      CameraInfo{.name = "",
                 .interval = -3,
                 .properties = {{.name = "Other", .value = "x"}, {.name = "Mode", .value = "b"}}});
  EXPECT_EQ(camera.Info().name, "Test camera");
  // The negative value is stored unchanged; only the loops treat it as 0.
  EXPECT_EQ(camera.Settings().interval, -3);
  EXPECT_EQ(camera.GetPropertyValue("Mode"), "b");
  EXPECT_EQ(camera.GetPropertyValue("Other"), std::nullopt);
  EXPECT_EQ(camera.DeviceProperties().size(), 1u);

  // Pins the encoded form: field names and their order, enumerations as numbers, and the interval
  // as stored.
  const std::string json = MUST(json::Encode(CameraView::Of(camera)));
  EXPECT_EQ(json,
            R"({"ModelName":"Test","Name":"Test camera","DeviceId":"Cam1","CameraCategory":0,)"
            R"("Enabled":false,"CaptureType":0,"ProfileToUse":"","SaveImage":false,"Interval":-3,)"
            R"("DrawDetectedAreaFrame":false,"CameraDeviceProperties":[{"Name":"Mode",)"
            R"("DisplayName":[{"Lang":"Default","Value":"Mode"}],"Value":"b","PropertyType":0,)"
            R"("DisplayType":0}]})");
}

}  // namespace
}  // namespace velmor::video
