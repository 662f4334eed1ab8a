/*
 * Drives a running trigger manager through its public calls and judges it by what they leave
 * behind: rows in the SQLite store, lines in the captured log and requests at the recorded action
 * transport. The constructor writes one trigger that fires on any integer of layer A and starts
 * the manager; tests of limits, stops and timeouts start another in its place. Rows can be read
 * once a post has returned, whereas actions may be asked for later, so their number is awaited
 * with Eventually(). Tests of a full backlog hold the action "act", so that its requests stay in
 * flight.
 */
#include "automation/triggers/manager_testing.h"
#include "base/sqlite/database.h"
#include "platform/installation/paths.h"
#include "value/json.h"

namespace velmor::triggers {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class ManagerTest : public ManagerFixture {
 protected:
  // The trigger is on disk before Start(), as nothing here asks for a reload afterwards.
  ManagerTest() {
    WriteTrigger("events",
                 R"("KeyCondition":{"LayerId":"A","Comparator":"int","int":{"Type":"Any"}})");
    Start();
  }

  Status Post(std::string data) {
    return manager_->PostEvent(TestReading{"A", std::move(data)}.Record());
  }

  // Each call opens a connection of its own beside the manager's, so it sees only what has been
  // committed.
  static sqlite::Database Store() {
    return MUST(sqlite::Database::Open(installation::ReadingStoreFile()));
  }

  // `column` goes into the SQL as it stands and has to be a plain column name.
  static std::vector<std::string> Stored(std::string_view column = "Data") {
    return MUST(
        Store().All<std::string>(fmt::format("SELECT {} FROM SensorData ORDER BY Id", column)));
  }
};

TEST_F(ManagerTest, RefusesAReadingByItsFirstFaultAndKeepsNothing) {
  // Each case alters a valid record. Those with two faults pin down the order of the checks: with
  // AreaId and LayerId both empty, the message names AreaId. The 30th of February does not exist,
  // and 23:00 on the last day of 9999 at an offset of -01:00 is already the year 10000 in UTC.
  const std::pair<Object, std::string> cases[] = {
      {{{"AreaId", ""}, {"LayerId", ""}}, "invalid DR 'AreaId'"},
      {{{"LayerId", 1}}, "invalid DR 'LayerId'"},
      {{{"KindId", nullptr}}, "invalid DR 'KindId'"},
      {{{"Timestamp", "2024-02-30T00:00:00Z"}, {"DataId", ""}}, "invalid DR 'Timestamp"},
      {{{"Timestamp", "9999-12-31T23:00:00-01:00"}}, "invalid DR 'Timestamp"},
      {{{"VirtualDeviceId", ""}}, "invalid DR 'VirtualDeviceId'"},
      {{{"PhysicalDeviceId", ""}}, "invalid DR 'PhysicalDeviceID'"},
      {{{"DataId", ""}}, "invalid DR 'DataId'"},
      {{{"DataType", 0}}, "invalid DR 'DataType'"},
      {{{"DataType", ""}, {"Data", 1}}, "invalid DR 'Data'"},
      {{{"DataType", "Int"}}, "invalid type"},
      {{{"Data", " 1"}}, "invalid int data: "},
      {{{"DataType", "double"}, {"Data", "nann"}}, R"(invalid double data: )"},
  };
  for (const auto& [changes, message] : cases) {
    // A new record for each case, or a fault left by an earlier case would be reported instead.
    Value record = TestReading().Record();
    for (const auto& [key, value] : changes) record.Set(key, value);
    EXPECT_THAT(ErrorText(manager_->PostEvent(record)), StartsWith(message));
  }
  EXPECT_THAT(Stored(), testing::IsEmpty());
}

// Those that JSON lacks are stored, and read back, as the texts that the store's readers know.
TEST_F(ManagerTest, StoresNaNAndTheInfinitiesInAnyCase) {
  for (const std::string_view data : {"NaN", "nan", "-infinity", "+Inf", "INF"}) {
    ASSERT_OK(
        manager_->PostEvent(TestReading{.data = std::string(data), .type = "double"}.Record()))
        << data;
  }
  EXPECT_THAT(Stored(), ElementsAre("NaN", "NaN", "-Inf", "+Inf", "+Inf"));
}

// The store keeps JSON in its own form, sorted and compact, but loses no digit of a whole number
// that a double would round: an identifier or a counter must read back as it was sent.
TEST_F(ManagerTest, StoresJsonInItsOwnFormWithEveryDigitOfItsWholeNumbers) {
  // "n" is 2^63, one more than a signed 64-bit integer holds, and "m" is -(2^53 + 1), which a
  // double would round to -9007199254740992. The other two are not written as whole numbers, so
  // their spelling may change: 2.50 becomes 2.5.
  const std::string_view posted =
      R"({"n": 9223372036854775808, "m": -9007199254740993, "x": 2.50, "e": 1e21})";
  ASSERT_OK(manager_->PostEvent(TestReading{.data = std::string(posted), .type = "json"}.Record()));
  EXPECT_THAT(Stored(), ElementsAre(R"({"e":1e+21,"m":-9007199254740993,"n":9223372036854775808,)"
                                    R"("x":2.5})"));
}

TEST_F(ManagerTest, ConcurrentReadingsFireInTheOrderOfTheirRows) {
  constexpr size_t kSenders = 16;
  constexpr size_t kEach = 20;
  TaskGroup senders;
  for (size_t sender = 0; sender < kSenders; ++sender) {
    ASSERT_OK(senders.Spawn([this, sender](const Context&) -> Status {
      // Each sender has its own range of numbers, so that a number tells who sent it: sender 2
      // posts 40 to 59, and 47 / 20 gives 2 again.
      for (size_t i = 0; i < kEach; ++i) TRY(Post(std::to_string(sender * kEach + i)));
      return {};
    }));
  }
  ASSERT_OK(senders.Wait());
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), kSenders * kEach);
  // Below every number sent, so that the first reading of sender 0, which is 0, passes too.
  std::vector<int> last_of_sender(kSenders, -1);
  for (const std::string& data : stored) {
    const int number = std::stoi(data);
    EXPECT_LT(last_of_sender[number / kEach], number) << "each sender's readings keep their order";
    last_of_sender[number / kEach] = number;
  }

  // Firing may lag behind the posts, so all 320 requests are awaited before their order is
  // compared.
  ASSERT_TRUE(Eventually([&] { return actions_.Count() == kSenders * kEach; }));
  std::vector<std::string> fired;
  for (const EncodedRequest& request : actions_.Requests()) {
    fired.push_back(NaturalText(MUST(json::Parse(request.body))["in"]["Payload"]));
  }
  // The senders may interleave in any way; what counts is that the actions follow the same order
  // as the rows.
  EXPECT_EQ(fired, stored);
}

TEST_F(ManagerTest, ManyReadingsAreStoredInOrderBeforeTheSenderGoesOnOrNoneIs) {
  std::vector<Value> records;
  // The fault comes third, after two good readings: a list is checked as a whole before any of it
  // is stored.
  for (const char* data : {"1", "2", "x", "3"}) records.push_back(TestReading{"A", data}.Record());

  EXPECT_THAT(ErrorText(manager_->PostEvents(records)), StartsWith("invalid int data: "));
  EXPECT_THAT(Stored(), testing::IsEmpty());

  records.erase(records.begin() + 2);
  ASSERT_OK(manager_->PostEvents(records));
  EXPECT_THAT(Stored(), ElementsAre("1", "2", "3"));
  EXPECT_TRUE(Eventually([&] { return actions_.Count() == 3; }));
}

TEST_F(ManagerTest, AReadingThatCannotBeStoredStillFiresAndItsSenderIsTold) {
  // An SQLite trigger is part of the database file, so one made through this connection also
  // refuses the manager's inserts. Its text "no" is what the error ends with.
  ASSERT_OK(
      Store().Execute("CREATE TRIGGER Refuse BEFORE INSERT ON SensorData WHEN new.Data='2' "
                      "BEGIN SELECT raise(ABORT, 'no'); END"));
  const Status refused = Post("2");
  EXPECT_TRUE(refused.Is(kErrNotStored));
  EXPECT_EQ(ErrorText(refused), "failed to insert db: no");
  EXPECT_TRUE(log_.Has("ERROR failed to insert db: no"));
  EXPECT_TRUE(Eventually([&] { return actions_.Count() == 1; }));

  // Of many, those that can be stored are; the sender hears of the one that was not.
  std::vector<Value> records;
  for (const char* data : {"1", "2", "3"}) records.push_back(TestReading{"A", data}.Record());
  const Status partly = manager_->PostEvents(records);
  EXPECT_TRUE(partly.Is(kErrNotStored));
  ASSERT_NE(partly.error().As<NotStoredDetail>(), nullptr);
  // Positions count from 0 in the posted list, so 1 is the reading "2".
  EXPECT_THAT(partly.error().As<NotStoredDetail>()->positions, ElementsAre(1));
  EXPECT_THAT(Stored(), ElementsAre("1", "3"));
  // One firing from the single post and three from the list, the refused reading included.
  EXPECT_TRUE(Eventually([&] { return actions_.Count() == 4; }));
  // A sender that has gone on is told nothing.
  EXPECT_OK(manager_->PostEvent(TestReading{"A", "2"}.Record(), Sender::kGone));
}

TEST_F(ManagerTest, AListThatAStopHoldsBackTellsOfEveryReadingNotTaken) {
  actions_.Hold("act");
  Start({.in_flight_per_action = 1, .backlog_bytes = 1});
  // The actions of these fill the backlog, which holds back every later reading.
  ASSERT_OK(Post("1"));
  // The first request is in flight and no longer counts as backlog. The second has to wait, and
  // its size alone exceeds the limit of one byte.
  ASSERT_OK(Post("2"));
  // Both firings are awaited, as the list might otherwise find room before the backlog is full.
  ASSERT_TRUE(Eventually([&] { return CountInLog("trigger starting") >= 2; }));

  const std::vector<Value> records(3, TestReading{"A", "3"}.Record());
  Status posted;
  TaskGroup sender;
  ASSERT_OK(sender.Spawn([&](const Context&) {
    // The outcome goes out through `posted`, which may be read only after Wait(). The task itself
    // reports success, so that Wait() does not fail.
    posted = manager_->PostEvents(records);
    return Status();
  }));
  // It makes no difference whether the list is already held or not yet posted: either way none of
  // it is taken.
  manager_->Close();
  ASSERT_OK(sender.Wait());

  EXPECT_TRUE(posted.Is(kErrCanceled));
  ASSERT_NE(posted.error().As<NotStoredDetail>(), nullptr);
  EXPECT_THAT(posted.error().As<NotStoredDetail>()->positions, ElementsAre(0, 1, 2));
  EXPECT_THAT(Stored(), ElementsAre("1", "2"));
}

TEST_F(ManagerTest, AStopDuringAListLosesNoReadingAndStoresNoneThatItNamesAsNotStored) {
  actions_.Hold("act");
  // The full backlog holds each reading of the list back for a while, so that the stop comes
  // after some of them are taken.
  Start({.in_flight_per_action = 1, .backlog_bytes = 1, .longest_hold = 100ms});
  ASSERT_OK(Post("1"));
  ASSERT_OK(Post("2"));
  ASSERT_TRUE(Eventually([&] { return CountInLog("trigger starting") >= 2; }));

  std::vector<std::string> data;
  std::vector<Value> records;
  // Ten readings, "3" to "12", so that the reading at position p has the number p + 3.
  for (int number = 3; number < 13; ++number) {
    data.push_back(std::to_string(number));
    records.push_back(TestReading{"A", data.back()}.Record());
  }
  Status posted;
  TaskGroup sender;
  ASSERT_OK(sender.Spawn([&](const Context&) {
    posted = manager_->PostEvents(records);
    return Status();
  }));
  // Two rows were there before, so a third shows that the list is under way.
  ASSERT_TRUE(Eventually([&] { return Stored().size() >= 3; }));
  manager_->Close();
  ASSERT_OK(sender.Wait());

  // Each reading is either in the store or named as not stored.
  std::vector<size_t> not_stored;
  // If the whole list got in before the stop, the post succeeds and no position is missing.
  if (!posted) {
    EXPECT_TRUE(posted.Is(kErrCanceled));
    ASSERT_NE(posted.error().As<NotStoredDetail>(), nullptr);
    not_stored = posted.error().As<NotStoredDetail>()->positions;
  }
  std::vector<std::string> expected{"1", "2"};
  for (size_t position = 0; position < data.size(); ++position) {
    // With positions 8 and 9 named, "11" and "12" are left out and the store has to end with "10".
    if (std::ranges::find(not_stored, position) == not_stored.end()) {
      expected.push_back(data[position]);
    }
  }
  EXPECT_EQ(Stored(), expected);
}

TEST_F(ManagerTest, RepostsTheRowsThatExistedWhenItWasAsked) {
  ASSERT_OK(Post("1"));
  ASSERT_OK(Post("2"));

  // The arguments are the first and the last id, so 2 to 1 is an empty range and adds no row.
  EXPECT_OK(manager_->RepostEventsById(2, 1));
  // Row 2 is posted again and becomes row 3. That row is new since the call began, so the call
  // ends there instead of going on to repost its own rows.
  EXPECT_EQ(ErrorText(manager_->RepostEventsById(2, 1000)), "no row: 3");
  EXPECT_OK(manager_->RepostEventsById(1, 1, RepostTime::kNow));

  EXPECT_THAT(Stored(), ElementsAre("1", "2", "2", "1"));
  EXPECT_EQ(Stored("Timestamp")[2], "2024-01-01T12:00:00.000000000Z");
  // RepostTime::kNow takes the time from the test clock; without it, as in the row before, a
  // reading keeps its own.
  EXPECT_EQ(Stored("Timestamp")[3], "2024-01-01T00:00:00.000000000Z");
  EXPECT_TRUE(Eventually([&] { return actions_.Count() == 4; }));
}

TEST_F(ManagerTest, AFullBacklogHoldsOnlySendersThatWait) {
  actions_.Hold("act");
  Start({.in_flight_per_action = 1, .backlog_bytes = 1});
  TaskGroup sender;
  ASSERT_OK(sender.Spawn([this](const Context&) -> Status {
    while (true) TRY(Post("1"));
  }));

  ASSERT_TRUE(Eventually([&] { return CountInLog("trigger starting") >= 2; }));
  // Neither a reload nor a sender that is gone waits for room; if one did, the test would stall
  // here.
  EXPECT_OK(manager_->ReloadAll());
  EXPECT_OK(manager_->PostEvent(TestReading{"A", "2"}.Record(), Sender::kGone));
  manager_->Close();

  EXPECT_TRUE(sender.Wait().Is(kErrCanceled));
  EXPECT_THAT(Stored(), testing::Contains("2"));
  // Without the hold the loop would have gone on storing rows until the stop.
  EXPECT_LE(Stored().size(), 4U);
  EXPECT_TRUE(manager_->ReloadAll().Is(kErrCanceled));
}

// A condition that never ends fails in time for its sender to be answered before the server gives
// up on the reply, and the reading is kept.
TEST_F(ManagerTest, AConditionThatRunsAwayFailsAndItsReadingIsStoredAndAnswered) {
  // In jq, until(false; .) repeats without end, so only the limit on evaluation can stop it.
  WriteTrigger("events", R"("KeyCondition":{"LayerId":"A","Comparator":"int",)"
                         R"("int":{"Type":"Expr","Value":"JQ(Data, 'until(false; .)') == 1"}})");
  // Half a second leaves a wide margin below the ten that the post is given.
  Start({}, std::chrono::milliseconds(500));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_OK(Post("1"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_THAT(Stored(), ElementsAre("1"));
  EXPECT_EQ(CountInLog("failed to compare"), 1);
  EXPECT_EQ(CountInLog("trigger starting"), 0);
}

TEST_F(ManagerTest, WorksWithoutAStore) {
  // Made directly because Start() always names a store file.
  manager_ = MUST(Manager::Start(Context(), {.logger = log_.GetLogger(),
                                             .source_folder = installation::TriggerSourceFolder(),
                                             .transport = actions_.GetTransport()}));
  EXPECT_TRUE(Fires({}));
  EXPECT_EQ(ErrorText(manager_->RepostEventsById(1, 1)), "no available StoreManager");
}

}  // namespace
}  // namespace velmor::triggers
