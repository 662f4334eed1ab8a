#include "automation/components/reading_store/reading_store.h"

#include <gmock/gmock.h>

#include <cmath>

#include "automation/engine/engine_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "net/http/server_testing.h"
#include "platform/installation/paths.h"
#include "platform/readings/store.h"
#include "value/json.h"

namespace velmor::action {
namespace {

using testing::StartsWith;

class ReadingStoreTest : public testing::Test {
 protected:
  void Insert(std::string layer, Value data, Duration age = 1h) {
    const readings::DataType type = MUST(readings::DataTypeOf(data));
    MUST(MUST(readings::Store::Open(installation::ReadingStoreFile()))
             .Insert({{"area", std::move(layer), "kind", "binding", "device"},
                      now_ - age,
                      "id",
                      type,
                      std::move(data)}));
  }

  static void Tamper(std::string_view sql) {
    MUST(MUST(sqlite::Database::Open(installation::ReadingStoreFile())).Execute(sql));
  }

  static void UseCoordinator(const std::string& url) {
    MUST(MakeFolders(FolderName(installation::HubSettingsFile())));
    MUST(WriteFile(installation::HubSettingsFile(),
                   fmt::format(R"({{"ServerId":"own","Coordinator":{{"Host":"{}"}}}})", url)));
  }

  Result<List> Run(Object properties, std::string_view kind = "SensorDataDB") {
    properties.insert({"Timescale", "Records"});
    return engine_.RunStreamForVariables(kind, std::move(properties), {"input"});
  }

  // The "Data" of each selected reading.
  List Select(Object properties) {
    List data;
    for (const Value& output : MUST(Run(std::move(properties)))) {
      data.push_back(output["Payload"]["Data"]);
    }
    return data;
  }

  const Time now_ = Time::Now().Utc();
  TestEngine engine_{ReadingStoreFamily().kinds};
};

TEST_F(ReadingStoreTest, SelectsByIdentifierCountTimeAndFilter) {
  Insert("a", 1, 50h);
  Insert("a", 2, 3h);
  Insert("b", Blob{"\xFF"});
  Insert("a", 4);
  Insert("a", 5, -1h);

  EXPECT_EQ(Select({{"LayerId", "a"}, {"FromPrevious", 3}}), (List{2, 4, 5}));
  EXPECT_EQ(Select({{"Timescale", "HOURS"}, {"FromPrevious", 2}, {"TimeRounding", false}}),
            (List{Blob{"\xFF"}, 4}));
  EXPECT_EQ(Select({{"AllRecords", true},
                    {"FromPrevious", 0},
                    {"LayerId", "a"},
                    {"Filter", R"(Value.Data < 3 && cv.Payload == "input")"}}),
            (List{1, 2}));
}

// The time scale is checked in any letter case, Unicode's included: the Kelvin sign is a capital k,
// so "weeKs" passed the check and, lowered only in ASCII, then read as years.
TEST_F(ReadingStoreTest, ReadsATimeScaleAsItsCheckDoes) {
  Insert("a", 1, 30 * 24h);
  Insert("a", 2);
  for (const std::string_view scale : {"Weeks", "WEEKS", "wee\u212As"}) {
    EXPECT_EQ(Select({{"Timescale", scale}, {"FromPrevious", 1}, {"TimeRounding", false}}),
              (List{2}))
        << scale;
  }
}

TEST_F(ReadingStoreTest, DescribesAReadingWithItsNames) {
  Insert("other", 0);
  Insert("layer", 21.5);
  engine_.Install("doverin/devices/idmap.json", R"({"LayerId":{"layer":"Porch"}})");

  const Object reading = {{"AreaId", "area"},
                          {"AreaName", "Unknown"},
                          {"LayerId", "layer"},
                          {"LayerName", "Porch"},
                          {"KindId", "kind"},
                          {"KindName", "Unknown"},
                          {"PhysicalDeviceId", "device"},
                          {"PhysicalDeviceName", "Unknown"},
                          {"VirtualDeviceId", "binding"},
                          {"DataId", "id"},
                          {"DataType", "double"},
                          {"Data", 21.5},
                          {"Timestamp", now_ - 1h}};
  EXPECT_EQ(MUST(Run({})), (List{Object{{"Payload", reading}, {"Id", 2}, {"Count", 1}}}));

  Tamper("UPDATE SensorData SET DataType='future'");
  EXPECT_EQ(Select({}), List{nullptr});
}

// The trigger manager stores NaN and the infinities as doubles. Read as numbers, they made every
// JSON form of the readings that held one fail, which a file written from them took as empty.
TEST_F(ReadingStoreTest, GivesNumbersThatJsonLacksAsTheirStoredText) {
  for (const double number : {1.5, double{NAN}, HUGE_VAL, -HUGE_VAL}) Insert("a", number);
  const List data = Select({{"FromPrevious", 4}});
  EXPECT_EQ(data, (List{1.5, "NaN", "+Inf", "-Inf"}));
  EXPECT_EQ(Select({{"FromPrevious", 4}, {"Filter", "Value.Data > 1"}}), (List{1.5, "+Inf"}));
  EXPECT_EQ(MUST(json::Encode(data)), R"([1.5,"NaN","+Inf","-Inf"])");
}

TEST_F(ReadingStoreTest, AnEmptySelectionOpensTheGate) {
  Insert("a", 1);
  EXPECT_EQ(MUST(Run({}, "SensorDataDBIfZero")), List());
  EXPECT_EQ(MUST(Run({{"Filter", "Value.Data > 1"}}, "SensorDataDBIfZero")),
            (List{Object{{"Payload", "input"}}}));

  EXPECT_EQ(MUST(Run({{"LayerId", "b"}})), List());
  EXPECT_EQ(Select({{"LayerId", "b"}, {"ContinueOnEmpty", true}}), List{nullptr});
}

TEST_F(ReadingStoreTest, ReportsWhatIsWrong) {
  const auto expect_failure = [&](Object properties, std::string text) {
    EXPECT_THAT(ErrorText(Run(std::move(properties), "SensorDataDBIfZero")),
                StartsWith("component: SensorDataDBIfZero: " + text));
  };
  expect_failure({{"Timescale", "ages"}}, R"(property "Timescale": the value must be valid value)");
  expect_failure({{"FromPrevious", 0}}, "FromPrevious must be greater than 0 if not AllRecords");
  expect_failure({{"AllRecords", true}}, "AreaId/LayerId/PhysicalDeviceId cannot allow empty");
  expect_failure({{"Filter", "("}}, "failed to expression");
  expect_failure({{"IsCoordinator", true}}, "failed to prepare coordinator client");
  expect_failure({}, "failed to open");
  EXPECT_FALSE(PathExists(installation::ReadingStoreFile()));

  Insert("a", 1);
  Tamper("UPDATE SensorData SET Data='x'");
  expect_failure({}, "failed to convert data: invalid int data");
  Tamper("UPDATE SensorData SET Timestamp='x'");
  expect_failure({}, "failed to convert timestamp");

  // A store that fails only while its rows are read must not pass for an empty one.
  Tamper(
      "ALTER TABLE SensorData RENAME TO Stored;"
      "CREATE VIEW SensorData AS SELECT Id, AreaId, LayerId, KindId, Timestamp, json(Data) Data,"
      " DataType, DataId, VirtualDeviceId, PhysicalDeviceId FROM Stored");
  expect_failure({}, "failed to query: malformed JSON");
}

TEST_F(ReadingStoreTest, AsksTheCoordinator) {
  const http::TestServer server([](http::Request& request) -> Result<http::Response> {
    const std::string query = TRY(request.ReadBody());
    if (query != R"({"limit":2,"lastRecords":2,"hubId":"far","orderById":true})") {
      return http::EmptyResponse(400);
    }
    return http::ContentResponse(
        "application/x-json-sensordata",
        R"([{"id":7,"hubId":"far","rowId":3,"dataType":"json","data":"[true]"}])");
  });
  Object properties = {{"IsCoordinator", true}, {"HubId", "far"}, {"FromPrevious", 2}};
  UseCoordinator("");
  EXPECT_THAT(ErrorText(Run(properties)),
              testing::EndsWith("coordinator client: no coordinator information in wcm.config"));

  UseCoordinator(server.Url("/"));
  const Value output = MUST(Run(properties)).at(0);
  EXPECT_EQ(output["Id"], Value(7U));
  EXPECT_EQ(output["Payload"]["RowID"], Value(3U));
  EXPECT_EQ(output["Payload"]["HubID"], Value("far"));
  EXPECT_EQ(output["Payload"]["Data"], Value(List{true}));
  EXPECT_EQ(output["Payload"].Members().size(), 11);
  EXPECT_EQ(MUST(Run(properties, "SensorDataDBIfZero")), List());

  EXPECT_EQ(ErrorText(Run({{"IsCoordinator", true}})), "http status code: 400 Bad Request");
  EXPECT_THAT(ErrorText(Run({{"IsCoordinator", true}, {"AllRecords", true}})),
              StartsWith("component: SensorDataDB: HubId/AreaId/LayerId/PhysicalDeviceId cannot"));
}

// A gate has its answer at the first reading, and the newest N are N readings, however much more a
// coordinator goes on to send.
TEST_F(ReadingStoreTest, ReadsNoMoreOfTheCoordinatorsReplyThanItsAnswerTakes) {
  const http::TestServer server([](http::Request&) -> Result<http::Response> {
    return http::ContentResponse("application/x-json-sensordata",
                                 R"([{"id":1,"data":"1","dataType":"int"},)"
                                 R"({"id":2,"data":"2","dataType":"int"},)"
                                 R"({"id":3,"data":"3","dataType":"int"},{"id":)");
  });
  UseCoordinator(server.Url("/"));
  const Object properties = {{"IsCoordinator", true}, {"FromPrevious", 2}, {"LayerId", "L"}};
  const List outputs = MUST(Run(properties));
  ASSERT_EQ(outputs.size(), 2);
  EXPECT_EQ(outputs[1]["Payload"]["Data"], Value(2));
  EXPECT_EQ(MUST(Run(properties, "SensorDataDBIfZero")), List());

  Object filtered = properties;
  filtered["Filter"] = "Value.Data == 2";
  EXPECT_EQ(MUST(Run(filtered, "SensorDataDBIfZero")), List());
  filtered["Filter"] = "Value.Data == 3";
  const List opened = MUST(Run(filtered, "SensorDataDBIfZero"));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0]["Payload"], Value("input"));
}

}  // namespace
}  // namespace velmor::action
