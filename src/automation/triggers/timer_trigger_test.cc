#include "automation/triggers/manager_testing.h"

namespace velmor::triggers {
namespace {

using testing::ElementsAre;

class TimerTriggerTest : public ManagerFixture {
 protected:
  void StartAt(std::string_view time, std::string_view members) {
    manager_.reset();
    clock_.Set(MUST(ParseRfc3339(time)).In(MUST(Zone::Load("Europe/Berlin"))));
    WriteTrigger("timers", members);
    Start();
    ASSERT_TRUE(clock_.AwaitSleepers());
  }

  int Firings() const { return CountInLog("trigger starting") + CountInLog("skipped trigger"); }

  // Does `change` to the clock, and waits until the scheduler sleeps again and `firings` have run.
  template <typename Change>
  void Expect(int firings, Change change) {
    expected_ += firings;
    change();
    ASSERT_TRUE(clock_.AwaitSleepers());
    ASSERT_TRUE(Eventually([&] { return Firings() >= expected_; })) << clock_.Now();
    ASSERT_EQ(Firings(), expected_) << clock_.Now();
  }

  // The next firing comes after exactly `wait`.
  void ExpectFiringAfter(Duration wait) {
    Expect(0, [&] { clock_.Advance(wait - 1s); });
    Expect(1, [&] { clock_.Advance(1s); });
  }

  int expected_ = 0;
};

TEST_F(TimerTriggerTest, AnIntervalBeginsOnItsGridAlsoAfterAReload) {
  StartAt("2024-01-01T10:00:30Z", R"("Interval":60,"Schedule":"ignored")");
  ExpectFiringAfter(30s);
  Expect(1, [&] { clock_.Advance(65s); });
  ExpectFiringAfter(60s);

  ASSERT_OK(manager_->ReloadAll());
  ExpectFiringAfter(55s);

  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 4; }));
  EXPECT_EQ(actions_.Requests()[0].body,
            R"({"action":"act","tv":{"TriggerType":"Timer"},"in":{"Payload":""}})");
}

TEST_F(TimerTriggerTest, AnIntervalKeepsItsGridBeforeNineteenSeventy) {
  // Seconds before 1970 are negative, and their count of intervals must be rounded down.
  StartAt("1969-12-31T23:59:30Z", R"("Interval":60)");
  ExpectFiringAfter(30s);
  StartAt("0000-01-01T00:00:04Z", R"("Interval":7)");
  ExpectFiringAfter(5s);
}

TEST_F(TimerTriggerTest, ADailyScheduleFiresOnceOnEachDayOfDaylightSavingChange) {
  StartAt("2024-03-31T01:00:00+01:00", R"("Schedule":"0 30 2 * * *")");
  ExpectFiringAfter(90min);  // 02:30 does not exist, so at 03:30.
  ExpectFiringAfter(23h);

  StartAt("2024-10-27T02:00:00+02:00", R"("Schedule":"0 30 2 * * *")");
  ExpectFiringAfter(30min);
  ExpectFiringAfter(25h);
}

TEST_F(TimerTriggerTest, FrequentTimersKeepTheirPaceAcrossDaylightSavingChanges) {
  for (const char* members : {R"("Interval":1800)", R"("Schedule":"0 */30 * * * *")"}) {
    for (const char* start : {"2024-03-31T01:00:00+01:00", "2024-10-27T02:00:00+02:00"}) {
      StartAt(start, members);
      for (int i = 0; i < 5; ++i) ExpectFiringAfter(30min);
    }
  }
}

TEST_F(TimerTriggerTest, SettingTheClockNeitherBringsAStormNorStopsATimer) {
  for (const char* members : {R"("Interval":60)", R"("Schedule":"0 * * * * *")"}) {
    StartAt("2024-01-01T10:00:00Z", members);
    Expect(1, [&] { clock_.Set(clock_.Now() + 1000h); });
    ExpectFiringAfter(60s);

    Expect(0, [&] { clock_.Set(clock_.Now() - 5000h); });
    ExpectFiringAfter(60s);

    // A small correction does not repeat the firing that has just been.
    Expect(0, [&] { clock_.Set(clock_.Now() - 2s); });
    ExpectFiringAfter(62s);
  }
}

TEST_F(TimerTriggerTest, ADailyScheduleKeepsItsHourWhenTheClockIsSetAcrossAChange) {
  StartAt("2024-03-30T12:00:00+01:00", R"("Schedule":"0 30 2 * * *")");
  // Three missed days are made up for once, then 02:30 summer time comes as usual.
  Expect(1, [&] { clock_.Set(clock_.Now() + 72h); });
  ExpectFiringAfter(13h + 30min);

  // A week back, to 01:30 winter time: nothing fires until 02:30 comes again.
  Expect(0, [&] { clock_.Set(clock_.Now() - 7 * 24h); });
  ExpectFiringAfter(1h);
  ExpectFiringAfter(24h);
}

TEST_F(TimerTriggerTest, SkipsOutsideItsActiveTimeAndWhileItsActionRuns) {
  actions_.Hold("act");
  StartAt("2024-01-01T08:58:00Z", R"("Interval":60,"SkipStillRunning":true,"ActiveTimeEnable":true,
      "ActiveTimeTimezone":"UTC","ActiveTimeStart":"09:00","ActiveTimeEnd":"09:02")");
  for (int i = 0; i < 4; ++i) ExpectFiringAfter(60s);

  const std::vector<std::string> lines = log_.Lines();
  EXPECT_THAT(
      std::vector(lines.end() - 4, lines.end()),
      ElementsAre(R"(INFO skipped trigger by active time or calendar: "t")",
                  R"(INFO trigger starting: "t")", R"(INFO skipped trigger by still running: "t")",
                  R"(INFO skipped trigger by active time or calendar: "t")"));
}

}  // namespace
}  // namespace velmor::triggers
