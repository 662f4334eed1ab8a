#include "automation/triggers/server/routes.h"

#include "automation/triggers/manager_testing.h"
#include "base/sqlite/database.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "platform/installation/paths.h"
#include "platform/log/allowance.h"
#include "value/json.h"

namespace velmor::triggers {
namespace {

using testing::StartsWith;

class RoutesTest : public ManagerFixture {
 protected:
  RoutesTest() { Start(); }

  // The status, and the message of an error.
  std::string Call(std::string method, std::string target, std::string body = {}) {
    const http::Router routes = Routes(*manager_, {log_.GetLogger(), log_.GetLogger()}, nullptr);
    const http::TestReply reply =
        http::Call(routes, std::move(method), std::move(target), std::move(body));
    if (reply.body.empty()) return std::to_string(reply.status);
    return fmt::format("{} {}", reply.status, MUST(json::Parse(reply.body))["error"]);
  }

  std::string Post(const TestReading& reading) {
    return Call("POST", "/datareadings", MUST(json::Encode(reading.Record())));
  }
};

TEST_F(RoutesTest, LogsTheStartOfEachReading) {
  const std::string data = "\t" + Repeat("x", 30) + "äö";
  EXPECT_EQ(Post({.layer = "0123456789", .data = data, .type = "string"}), "200");
  EXPECT_EQ(log_.Lines().back(),
            "INFO T[string] D[." + Repeat("x", 30) + "ä] L[01234567] P[device]");
}

TEST_F(RoutesTest, RefusesWhatIsNoReadingAndLogsADump) {
  for (const char* body : {"", "[]", "{", "{} x", "\n{}"}) {
    EXPECT_EQ(Call("POST", "/datareadings", body), "400 invalid data") << body;
  }
  EXPECT_TRUE(log_.Has("ERROR 400 Bad Request [0a 7b 7d .{}]"));

  EXPECT_EQ(Post({.timestamp = "noon"}), "400 invalid DR 'Timestamp");
  EXPECT_TRUE(
      log_.Has(R"(ERROR 400 Bad Request [{"AreaId":"area","Data":"1","DataId":"id","DataT])"));
}

TEST_F(RoutesTest, AReadingThatCannotBeStoredIsAnsweredAsTheHubsFault) {
  const sqlite::Database store = MUST(sqlite::Database::Open(installation::ReadingStoreFile()));
  ASSERT_OK(store.Execute(
      "CREATE TRIGGER Refuse BEFORE INSERT ON SensorData BEGIN SELECT raise(ABORT, 'full'); END"));
  EXPECT_EQ(Post({}), "500 failed to insert db: full");
  const std::string list = MUST(json::Encode(std::vector{TestReading().Record()}));
  EXPECT_EQ(Call("POST", "/datareadings", list), "500 failed to insert db: full");
  EXPECT_EQ(Call("POST", "/trigger/repost?id=1"), "400 no row: 1");
  EXPECT_FALSE(log_.Has("Bad Request"));
}

TEST_F(RoutesTest, OfAListItTellsWhichReadingsAreNotStored) {
  const sqlite::Database store = MUST(sqlite::Database::Open(installation::ReadingStoreFile()));
  ASSERT_OK(
      store.Execute("CREATE TRIGGER Refuse BEFORE INSERT ON SensorData WHEN new.Data='2' "
                    "BEGIN SELECT raise(ABORT, 'full'); END"));
  const http::Router routes = Routes(*manager_, {log_.GetLogger(), log_.GetLogger()}, nullptr);
  const auto list = [](std::vector<TestReading> readings) {
    List records;
    for (const TestReading& reading : readings) records.push_back(reading.Record());
    return MUST(json::Encode(Value(std::move(records))));
  };
  const struct {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {list({{.data = "1"}, {.data = "2"}, {.data = "3"}, {.data = "2"}}), 500,
       R"({"error":"failed to insert db: full","notStored":[1,3]})"},
      // None is taken when one is bad.
      {list({{.data = "1"}, {.timestamp = "noon"}}), 400,
       R"({"error":"invalid DR 'Timestamp","notStored":[0,1]})"},
  };
  for (const auto& [body, status, reply] : cases) {
    const http::TestReply answer = http::Call(routes, "POST", "/datareadings", body);
    EXPECT_EQ(answer.status, status) << reply;
    EXPECT_EQ(TrimSpace(answer.body), reply);
  }
  EXPECT_EQ(MUST(store.All<std::string>("SELECT Data FROM SensorData")),
            (std::vector<std::string>{"1", "3"}));
}

TEST_F(RoutesTest, AManagerThatIsStoppingTellsItsSendersToComeBack) {
  ASSERT_EQ(Post({}), "200");
  manager_->Close();
  const std::string list = MUST(json::Encode(std::vector{TestReading().Record()}));
  for (const std::string& body : {MUST(json::Encode(TestReading().Record())), list}) {
    EXPECT_EQ(Call("POST", "/datareadings", body),
              "503 trigger manager is stopping: context canceled");
  }
  EXPECT_EQ(Call("POST", "/trigger/repost?id=1"),
            "503 trigger manager is stopping: context canceled");
  EXPECT_EQ(Call("GET", "/triggers/reload"), "200");
  EXPECT_FALSE(log_.Has("Bad Request"));
}

TEST_F(RoutesTest, TakesAListOfReadingsInOrder) {
  const std::string first = MUST(json::Encode(TestReading{.data = "1"}.Record()));
  const std::string second = MUST(json::Encode(TestReading{.data = "2"}.Record()));
  EXPECT_EQ(Call("POST", "/datareadings", fmt::format("[{},{}]", first, second)), "200");
  EXPECT_EQ(CountInLog("INFO T[int] D[1] L[A] P[device]"), 1);
  EXPECT_EQ(CountInLog("INFO T[int] D[2] L[A] P[device]"), 1);

  for (const std::string& body : {"[" + first + ",1]", "[" + first, std::string("[[]]")}) {
    EXPECT_EQ(Call("POST", "/datareadings", body), "400 invalid data") << body;
  }
  const std::string refused = MUST(json::Encode(TestReading{.timestamp = "noon"}.Record()));
  EXPECT_EQ(Call("POST", "/datareadings", fmt::format("[{},{}]", second, refused)),
            "400 invalid DR 'Timestamp");
  EXPECT_TRUE(
      log_.Has(R"(ERROR 400 Bad Request [[{"AreaId":"area","Data":"2","DataId":"id","Data)"));
}

// A refused list of 2,796,192 empty readings wrote a line for each. A list that is taken still
// shows every reading.
TEST_F(RoutesTest, ARefusedListLogsABoundedNumberOfLines) {
  const size_t count = 3 * log::kMaxEntriesPerRequest;
  std::string refused = "[{}";
  for (size_t added = 1; added < count; ++added) refused += ",{}";
  refused += "]";
  const size_t before = log_.Lines().size();
  EXPECT_THAT(Call("POST", "/datareadings", refused), StartsWith("400"));
  EXPECT_LE(log_.Lines().size() - before, log::kMaxEntriesPerRequest + 3);
  EXPECT_TRUE(log_.Has(
      fmt::format("... and {} more readings not shown", count - log::kMaxEntriesPerRequest)));

  const std::string reading = MUST(json::Encode(TestReading{.data = "7"}.Record()));
  std::string taken = "[" + reading;
  for (size_t added = 1; added < count; ++added) taken += "," + reading;
  EXPECT_EQ(Call("POST", "/datareadings", taken + "]"), "200");
  EXPECT_EQ(CountInLog("INFO T[int] D[7] L[A] P[device]"), count);
}

TEST_F(RoutesTest, RepostsByIdentifierOrRange) {
  ASSERT_EQ(Post({}), "200");

  const std::pair<std::string, std::string> cases[] = {
      {"id=1&start=x", "200"},
      {"start=2", "200"},
      {"start=5&end=3", "200"},
      {"start=3&end=4", "400 no row: 4"},
      {"end=1", "400 no id or start query parameter"},
      {"id=", "400 invalid id query parameter: "},
      {"start=x", "400 invalid start query parameter: "},
      {"start=1&end=1.0", "400 invalid end query parameter: "},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_THAT(Call("POST", "/trigger/repost?" + query), StartsWith(expected)) << query;
  }
  EXPECT_EQ(Call("GET", "/trigger/repost?id=1"), "405");
}

}  // namespace
}  // namespace velmor::triggers
