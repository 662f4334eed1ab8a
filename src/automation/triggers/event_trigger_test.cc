/*
 * Runs event triggers through the whole manager: a test writes a trigger file, starts the manager,
 * sends readings and checks which of them fire. Conditions keep their readings from one call to
 * the next, so the order of the calls within a test matters.
 */
#include "automation/triggers/manager_testing.h"

namespace velmor::triggers {
namespace {

class EventTriggerTest : public ManagerFixture {
 protected:
  // Unless told otherwise, the trigger has a single condition, on layer "A".
  void StartWith(std::string_view members, const std::string& conditions = IsOne("A")) {
    WriteTrigger("events", fmt::format(R"({},"Conditions":[{}])", members, conditions));
    Start();
  }
};

TEST_F(EventTriggerTest, SendsTheReadingWithThePropertiesOfTheTrigger) {
  StartWith(R"("tp":{"To":"me"})", IsOne("A", R"("DeviceIDs":["door"])"));
  EXPECT_FALSE(Fires({.device = "window"}));
  EXPECT_TRUE(Fires({.timestamp = "9999-05-01T12:04:05.12+09:00", .device = "door"}));

  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 1; }));
  EXPECT_EQ(actions_.Requests()[0].body,
            R"({"action":"act","tp":{"To":"me"},"tv":{"AreaId":"area","Data":1,"DataId":"id",)"
            R"("KindId":"kind","LayerId":"A","PhysicalDeviceId":"door",)"
            R"("Timestamp":"9999-05-01T12:04:05.12+09:00","TriggerType":"Event",)"
            R"("VirtualDeviceId":"binding"},"in":{"Payload":1}})");
}

TEST_F(EventTriggerTest, AndDropsAHeldReadingThatHasGrownTooOld) {
  StartWith(R"("ConditionType":"And")", IsOne("A") + "," + IsOne("B", R"("ValidPeriod":1000)"));
  EXPECT_FALSE(Fires({"B", "1", "2024-01-01T12:00:00Z"}));
  // B's reading is exactly 1000 ms old here, which is still within its period.
  EXPECT_TRUE(Fires({"A", "1", "2024-01-01T12:00:01Z"}));
  // At 1001 ms it is dropped. The next reading has a time stamp that B's would have satisfied, yet
  // does not fire, because the dropped one does not come back.
  EXPECT_FALSE(Fires({"A", "1", "2024-01-01T12:00:01.001Z"}));
  EXPECT_FALSE(Fires({"A", "1", "2024-01-01T12:00:00Z"}));
}

TEST_F(EventTriggerTest, OrFiresOnAHeldResultAndComparesEachReadingOnce) {
  StartWith(R"("ConditionType":"Or")", IsOne("A") + "," + IsOne("B"));
  // A double fails the int comparator. That result is kept, so the next reading evaluates A again
  // without a second log line.
  EXPECT_FALSE(Fires({.layer = "A", .type = "double"}));
  EXPECT_TRUE(Fires({"B", "1"}));
  EXPECT_EQ(CountInLog("ERROR failed to compare: int: invalid data type"), 1);
  // A is no longer met, but B's kept result still is.
  EXPECT_TRUE(Fires({"A", "0"}));
}

TEST_F(EventTriggerTest, OnlyTheKeyConditionFiresAndOtherReadingsRearmTheThreshold) {
  StartWith(R"("Threshold":true,"KeyCondition":)" + IsOne("K"));
  EXPECT_FALSE(Fires({"K"}));
  // A now holds, but its reading does not reach the key condition, so it cannot fire.
  EXPECT_FALSE(Fires({"A"}));
  EXPECT_TRUE(Fires({"K"}));
  EXPECT_FALSE(Fires({"K"}));
  EXPECT_TRUE(log_.Has(R"(INFO skipped trigger by threshold: "t")"));
  // Clears the latch although A's value still meets its condition, because the key was not
  // reached.
  EXPECT_FALSE(Fires({"A"}));
  EXPECT_TRUE(Fires({"K"}));
  EXPECT_FALSE(Fires({"K", "0"}));
  EXPECT_TRUE(Fires({"K"}));
}

TEST_F(EventTriggerTest, TheIntervalFollowsPassingTimeAndASkipDoesNotLatch) {
  StartWith(R"("Interval":60000,"Threshold":true)");
  EXPECT_TRUE(Fires({}));
  EXPECT_FALSE(Fires({"A", "0"}));

  clock_.Advance(59s);
  // Only 59 of the 60 seconds have passed on the clock, whatever the time stamp says.
  EXPECT_FALSE(Fires({.timestamp = "2030-01-01T00:00:00Z"}));
  EXPECT_TRUE(log_.Has(R"(INFO skipped trigger by interval: "t")"));

  // Setting the time back a day changes nothing; one more second completes the interval. Had the
  // skip latched, the threshold would now block the firing.
  clock_.Set(clock_.Now() - 24h);
  clock_.Advance(1s);
  EXPECT_TRUE(Fires({}));
}

TEST_F(EventTriggerTest, SkipsWhileItsActionRunsAndAReloadForgetsThat) {
  actions_.Hold("act");
  StartWith(R"("SkipStillRunning":true)");
  EXPECT_TRUE(Fires({}));
  EXPECT_FALSE(Fires({}));
  EXPECT_TRUE(log_.Has(R"(INFO skipped trigger by still running: "t")"));

  ASSERT_OK(manager_->ReloadAll());
  // The first action is still held, so this fires only because the reloaded trigger does not know
  // of it.
  EXPECT_TRUE(Fires({}));
  actions_.Release();
  EXPECT_TRUE(Eventually([&] { return Fires({}); }));
}

TEST_F(EventTriggerTest, ActiveTimeAndCalendarGoByTheTimeStampInTheZoneOfTheTrigger) {
  WriteData("kindrel/triggers/calendars/open.json",
            R"({"businessDays":[{"year":2024,"months":[[2]]}]})");
  StartWith(R"("ActiveTimeTimezone":"Asia/Tokyo","CalendarId":"open","ActiveTimeEnable":true,
               "ActiveTimeStart":"22:00","ActiveTimeEnd":"6:00")");

  // The window wraps past midnight and leaves out its end. 15:00Z is midnight in Tokyo, so on
  // January 1 it already belongs to the business day January 2, and on January 2 to the closed
  // January 3.
  const std::pair<std::string, bool> cases[] = {
      {"2024-01-01T23:59:59+09:00", false}, {"2024-01-01T15:00:00Z", true},
      {"2024-01-02T05:59:59+09:00", true},  {"2024-01-02T06:00:00+09:00", false},
      {"2024-01-02T22:00:00+09:00", true},  {"2024-01-02T15:00:00Z", false}};
  for (const auto& [timestamp, fires] : cases) {
    EXPECT_EQ(Fires({.timestamp = timestamp}), fires) << timestamp;
  }
  EXPECT_EQ(CountInLog(R"(INFO skipped trigger by active time or calendar: "t")"), 3);
}

TEST_F(EventTriggerTest, AReloadSeedsConditionsWithTheLastRowOfTheirLayer) {
  StartWith(R"("KeyCondition":)" + IsOne("K"), IsOne("A", R"("DeviceIDs":["device"])"));
  EXPECT_FALSE(Fires({"A", "0", "2024-01-02T00:00:00Z"}));
  // Arrives last but has the older time stamp. The firing after the reload shows that the order of
  // arrival decides.
  EXPECT_FALSE(Fires({"A", "1", "2023-01-01T00:00:00Z"}));
  ASSERT_OK(manager_->ReloadAll());
  EXPECT_TRUE(Fires({"K"}));

  // Now the last row of layer A is from a device that the condition does not take, so the reload
  // leaves it with nothing held.
  EXPECT_FALSE(Fires({.layer = "A", .device = "another"}));
  ASSERT_OK(manager_->ReloadAll());
  EXPECT_FALSE(Fires({"K"}));
}

}  // namespace
}  // namespace velmor::triggers
