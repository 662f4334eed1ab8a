#include "services/admin/push/sensor_push.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <mutex>

#include "base/file.h"
#include "base/path.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/readings/store.h"
#include "platform/readings/store_reader.h"
#include "services/admin/sensors/sensor_ingest.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

const Time kNow = MUST(ParseRfc3339("2024-05-01T12:00:00Z"));

// The coordinator's side of a push: it notes the rows and label documents that arrive.
class StandIn {
 public:
  StandIn() : server_([this](http::Request& request) { return Answer(request); }) {}

  std::string Url() const { return server_.Url("/"); }

  // Rows by their number on the hub, one list for each push of readings.
  std::vector<std::vector<uint64_t>> Pushes() {
    const std::lock_guard lock(mutex_);
    return pushes_;
  }
  int Labels() {
    const std::lock_guard lock(mutex_);
    return labels_;
  }
  // Refuses, as the envelope 500, what is sent to `path` from now on; empty: refuses nothing.
  void Refuse(std::string path) {
    const std::lock_guard lock(mutex_);
    refused_ = std::move(path);
  }
  // Takes so many more calls with readings, and refuses those after them; none: takes all.
  void AcceptReadings(std::optional<int> calls) {
    const std::lock_guard lock(mutex_);
    readings_accepted_ = calls;
  }
  // Takes this long for each row that it is sent, as over a slow link.
  void TakeForEachRow(Duration time) {
    const std::lock_guard lock(mutex_);
    time_per_row_ = time;
  }

 private:
  Result<http::Response> Answer(http::Request& request) {
    const std::string body = TRY(request.ReadBody());
    std::unique_lock lock(mutex_);
    const bool over = request.Path() == "/api/upsertSensorData" && readings_accepted_ &&
                      (*readings_accepted_)-- <= 0;
    if (request.Path() == refused_ || over) {
      return http::ContentResponse("application/json",
                                   R"({"code":500,"message":"database access error"})");
    }
    if (request.Path() == "/api/upsertSensorData") {
      StringReader source(body);
      const auto rows = TRY(OpenIngestBody(source, IngestForm::kMessagePack, false));
      std::vector<uint64_t> numbers;
      while (const std::optional<coordinator::SensorData> row = TRY(rows->Next())) {
        numbers.push_back(row->row_id);
      }
      // A call given up meanwhile stores nothing.
      const Duration taken = time_per_row_ * static_cast<int64_t>(numbers.size());
      lock.unlock();
      if (!request.GetContext().Sleep(taken)) return Error("the client has gone");
      lock.lock();
      pushes_.push_back(std::move(numbers));
    } else if (request.Path() == "/api/upsertSensorLabels") {
      ++labels_;
    }
    return http::ContentResponse("application/json", R"({"code":200,"message":"success"})");
  }

  std::mutex mutex_;
  std::vector<std::vector<uint64_t>> pushes_;
  int labels_ = 0;
  std::string refused_;
  Duration time_per_row_{};
  std::optional<int> readings_accepted_;
  http::TestServer server_;
};

class SensorPushTest : public testing::Test {
 protected:
  SensorPushTest() {
    MUST(WriteFile(Path("idmap.json"), R"({"AreaId":{"a":"Kitchen"}})"));
    MUST(readings::Store::Open(Path("sensordata.db")));
    LinkTo(first_);
  }

  std::string Path(std::string_view name) const { return JoinPath(installation_.Root(), name); }

  void LinkTo(const StandIn& coordinator) const {
    MUST(WriteFile(
        Path("wcm.config"),
        fmt::format(R"({{"ServerId":"hub-7","Coordinator":{{"Host":"{}"}}}})", coordinator.Url())));
  }

  // A reading stored with the time stamp `time`; rows are numbered from 1 as they are stored.
  void Store(const Time& time) const {
    const readings::Reading reading{
        {"a", "l", "k", "v", "p"}, time, "d", readings::DataType::kString, "21"};
    MUST(MUST(readings::Store::Open(Path("sensordata.db"))).Insert(reading));
  }

  std::unique_ptr<SensorPush> MakePush(const std::function<void(SensorPushSettings&)>& adjust =
                                           [](SensorPushSettings&) {}) {
    SensorPushSettings settings{
        .record_file = Path("sensorpushexec.json"),
        .reading_store = Path("sensordata.db"),
        .identifier_map = Path("idmap.json"),
        .label_document = Path("idmapLayout.json"),
        .control_settings = Path("wcm.config"),
        .control_layout = [](const Context&) -> Result<std::string> {
          return std::string(
              R"([{"Id":"a","Name":"left out","Layers":[{"Id":"l","KindId":"k"}]}])");
        },
        .now = [this] { return now_; }};
    adjust(settings);
    return std::make_unique<SensorPush>(std::move(settings));
  }

  ExecRecord Record() const {
    return MUST(json::Decode<ExecRecord>(MUST(ReadFile(Path("sensorpushexec.json")))));
  }

  const installation::TestInstallation installation_;
  StandIn first_;
  Time now_ = kNow;
};

TEST_F(SensorPushTest, EveryRowGoesWhateverItsTimeStampAndTheRecordMovesOnlyAfterFullSuccess) {
  Store(MUST(ParseRfc3339("2019-12-31T23:59:59Z")));
  Store(kNow - std::chrono::seconds(1));
  Store(kNow + std::chrono::hours(1));
  std::unique_ptr<SensorPush> push = MakePush();
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(1, 2, 3)));
  EXPECT_EQ(first_.Labels(), 1);
  EXPECT_EQ(Record().exec_time, kNow);
  EXPECT_EQ(Record().last_row_id, 3);
  EXPECT_EQ(Record().host, first_.Url());
  EXPECT_THAT(
      MUST(ReadFile(Path("sensorpushexec.json"))),
      AllOf(HasSubstr(R"("execTime":"2024-05-01T12:00:00Z")"), HasSubstr(R"("lastRowId":3)")));

  // A reading stored late, with a time stamp older than the last run. Labels refused after the
  // readings went through: the same rows are sent again.
  Store(kNow - std::chrono::hours(1));
  MUST(WriteFile(Path("idmap.json"), R"({"AreaId":{"a":"Pantry"}})"));
  first_.Refuse("/api/upsertSensorLabels");
  now_ += std::chrono::minutes(1);
  EXPECT_FALSE(push->Run({}));
  EXPECT_EQ(Record().last_row_id, 3);
  first_.Refuse("/api/upsertSensorData");
  EXPECT_FALSE(push->Run({}));
  first_.Refuse("");
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(1, 2, 3), ElementsAre(4), ElementsAre(4)));
  EXPECT_EQ(first_.Labels(), 2);
  EXPECT_EQ(Record().exec_time, now_);
  EXPECT_EQ(Record().last_row_id, 4);

  // Nothing new, nothing sent.
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(), SizeIs(3));
}

TEST_F(SensorPushTest, ABacklogLongerThanOneCallCanSendInTimeGoesInPartsAndKeepsEach) {
  for (int row = 0; row < 12; ++row) Store(kNow);
  first_.TakeForEachRow(std::chrono::milliseconds(50));
  std::unique_ptr<SensorPush> push = MakePush([](SensorPushSettings& settings) {
    settings.timeout = std::chrono::milliseconds(300);
    settings.rows_per_call = 2;
  });
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(),
              ElementsAre(ElementsAre(1, 2), ElementsAre(3, 4), ElementsAre(5, 6),
                          ElementsAre(7, 8), ElementsAre(9, 10), ElementsAre(11, 12)));
  EXPECT_EQ(Record().last_row_id, 12);

  // A part that fails leaves the record at the last part that went through.
  for (int row = 0; row < 5; ++row) Store(kNow);
  first_.AcceptReadings(1);
  EXPECT_FALSE(push->Run({}));
  EXPECT_EQ(Record().last_row_id, 14);
  first_.AcceptReadings(std::nullopt);
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(),
              ElementsAre(SizeIs(2), SizeIs(2), SizeIs(2), SizeIs(2), SizeIs(2), SizeIs(2),
                          ElementsAre(13, 14), ElementsAre(15, 16), ElementsAre(17)));
}

TEST_F(SensorPushTest, ARecordWithoutRowsGoesOnFromItsTimeAndANewStoreIsSentWhole) {
  // As an earlier version wrote it, when it sent readings by time stamp.
  MUST(WriteFile(Path("sensorpushexec.json"),
                 fmt::format(R"({{"host":"{}","execTime":"2024-05-01T11:00:00Z","metaHash":""}})",
                             first_.Url())));
  Store(kNow - std::chrono::hours(2));
  Store(kNow - std::chrono::minutes(30));
  std::unique_ptr<SensorPush> push = MakePush();
  ASSERT_OK(push->Run({}));
  Store(kNow - std::chrono::hours(3));
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(2), ElementsAre(3)));

  MUST(Remove(Path("sensordata.db")));
  for (const std::string_view suffix : {"-wal", "-shm"}) {
    Remove(Path(fmt::format("sensordata.db{}", suffix))).Ignore();
  }
  Store(kNow);
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes().back(), ElementsAre(1));
  EXPECT_EQ(Record().last_row_id, 1);
}

TEST_F(SensorPushTest, ABacklogAfterARecordWithoutRowsGoesInPartsFromItsTime) {
  // A hub that an earlier version pushed by time stamp, back after a long outage.
  MUST(WriteFile(Path("sensorpushexec.json"),
                 fmt::format(R"({{"host":"{}","execTime":"2024-05-01T11:00:00Z","metaHash":""}})",
                             first_.Url())));
  Store(kNow - std::chrono::hours(2));
  for (int row = 0; row < 5; ++row) Store(kNow - std::chrono::minutes(30));
  std::unique_ptr<SensorPush> push =
      MakePush([](SensorPushSettings& settings) { settings.rows_per_call = 2; });
  first_.AcceptReadings(1);
  EXPECT_FALSE(push->Run({}));
  EXPECT_EQ(Record().last_row_id, 2);
  first_.AcceptReadings(std::nullopt);
  ASSERT_OK(push->Run({}));
  // The row older than the record's time stays unsent, and none goes twice.
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(2), ElementsAre(3, 4), ElementsAre(5, 6)));
  EXPECT_EQ(Record().last_row_id, 6);
}

TEST_F(SensorPushTest, AStorePutBackToAnEarlierCopyIsSentWholeAndAPrunedOneIsNot) {
  for (int minute = 0; minute < 4; ++minute) Store(kNow + std::chrono::minutes(minute));
  ASSERT_OK(CopyFile(Path("sensordata.db"), Path("earlier.db")));
  Store(kNow + std::chrono::minutes(4));
  Store(kNow + std::chrono::minutes(5));
  std::unique_ptr<SensorPush> push = MakePush();
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(1, 2, 3, 4, 5, 6)));

  // Old rows pruned leave the store the one that was sent.
  {
    const readings::StoreReader reader = MUST(readings::StoreReader::Open(Path("sensordata.db")));
    EXPECT_EQ(
        MUST(reader.DeleteUpTo({}, readings::FormatStoredTime(kNow + std::chrono::minutes(5)))), 6);
  }
  Store(kNow + std::chrono::minutes(6));
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes().back(), ElementsAre(7));

  // The copy of four readings put back: the three stored next get numbers that were sent already.
  ASSERT_OK(Rename(Path("earlier.db"), Path("sensordata.db")));
  for (const std::string_view suffix : {"-wal", "-shm"}) {
    Remove(Path(fmt::format("sensordata.db{}", suffix))).Ignore();
  }
  for (int minute = 10; minute < 13; ++minute) Store(kNow + std::chrono::minutes(minute));
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes().back(), ElementsAre(1, 2, 3, 4, 5, 6, 7));
  Store(kNow + std::chrono::minutes(13));
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes().back(), ElementsAre(8));
}

TEST_F(SensorPushTest, ARowWhoseTimeStampDoesNotReadIsLeftOutAndThePushGoesOn) {
  for (int minute = 0; minute < 3; ++minute) Store(kNow + std::chrono::minutes(minute));
  // As a program other than the trigger manager might write it, without the nine digits.
  const readings::StoreReader reader = MUST(readings::StoreReader::Open(Path("sensordata.db")));
  ASSERT_OK(reader.GetDatabase().Execute("UPDATE SensorData SET Timestamp = ? WHERE Id = 2",
                                         std::string("2024-05-01T12:01:00Z")));
  std::unique_ptr<SensorPush> push = MakePush();
  ASSERT_OK(push->Run({}));
  Store(kNow + std::chrono::minutes(3));
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(1, 3), ElementsAre(4)));
  EXPECT_EQ(Record().last_row_id, 4);
}

TEST_F(SensorPushTest, LabelsGoOnlyWhenTheirHashChanged) {
  std::unique_ptr<SensorPush> push = MakePush();
  ASSERT_OK(push->Run({}));
  const std::string hash = Record().meta_hash;
  EXPECT_EQ(hash.size(), 64u);
  // The layout keeps only what the coordinator reads of it.
  EXPECT_THAT(MUST(ReadFile(Path("idmapLayout.json"))),
              AllOf(StartsWith(R"({"AreaId":{"a":"Kitchen"},"Areas":[{"Id":"a","Layers":)"),
                    Not(HasSubstr("left out"))));
  ASSERT_OK(push->Run({}));
  EXPECT_EQ(first_.Labels(), 1);

  // A process that starts again takes the hash from the record.
  push = MakePush();
  ASSERT_OK(push->Run({}));
  EXPECT_EQ(first_.Labels(), 1);
  MUST(WriteFile(Path("idmap.json"), R"({"AreaId":{"a":"Pantry"}})"));
  ASSERT_OK(push->Run({}));
  EXPECT_EQ(first_.Labels(), 2);
  EXPECT_NE(Record().meta_hash, hash);

  // Without the identifier map nothing is due, and the readings still go.
  MUST(Remove(Path("idmap.json")));
  Store(kNow);
  now_ += std::chrono::minutes(1);
  ASSERT_OK(push->Run({}));
  EXPECT_EQ(first_.Labels(), 2);
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(1)));
}

// The service's folder lies in the repository, in the hub account's home.
TEST_F(SensorPushTest, ALinkAtTheRecordsNameLeadsItsWriteNowhereElse) {
  const std::string elsewhere = Path("elsewhere.json");
  MUST(WriteFile(elsewhere, R"({"Host":"kept"})"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), Path("sensorpushexec.json").c_str()), 0);
  Store(kNow);
  ASSERT_OK(MakePush()->Run({}));
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(1)));
  EXPECT_EQ(MUST(ReadFile(elsewhere)), R"({"Host":"kept"})");
}

TEST_F(SensorPushTest, AnotherCoordinatorStartsAgainAtTheBeginningOf2020) {
  Store(MUST(ParseRfc3339("2020-01-01T00:00:00Z")));
  Store(kNow - std::chrono::minutes(5));
  ASSERT_OK(MakePush()->Run({}));
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(1, 2)));

  // A new process goes on from the record of the same coordinator.
  Store(kNow + std::chrono::seconds(30));
  now_ += std::chrono::minutes(1);
  std::unique_ptr<SensorPush> push = MakePush();
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(), ElementsAre(ElementsAre(1, 2), ElementsAre(3)));
  EXPECT_EQ(first_.Labels(), 1);

  StandIn second;
  LinkTo(second);
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(second.Pushes(), ElementsAre(ElementsAre(1, 2, 3)));
  EXPECT_EQ(second.Labels(), 1);
  EXPECT_EQ(Record().host, second.Url());

  // A record of another coordinator is no start for this one.
  push = MakePush();
  LinkTo(first_);
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes().back(), ElementsAre(1, 2, 3));

  // Without a coordinator nothing is sent.
  MUST(WriteFile(Path("wcm.config"), R"({"ServerId":"hub-7","Coordinator":{"Host":""}})"));
  ASSERT_OK(push->Run({}));
  EXPECT_THAT(first_.Pushes(), SizeIs(3));
}

}  // namespace
}  // namespace velmor::admin
