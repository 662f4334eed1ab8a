/*
 * Exercises the listing and the ingest against a real SQLite file in a temporary folder. The
 * fixture stores three rows; the listing test first reads them whole, then swaps the table for a
 * view that fails at row 2 and checks that a raw caller and the coordinator's client both notice
 * the break. The ingest test writes its request by hand, so that the body never completes, and
 * checks that the time bound ends it with nothing stored.
 */
#include "services/admin/sensors/sensor_routes.h"

#include <gmock/gmock.h>

#include <thread>

#include "base/file.h"
#include "net/http/server_testing.h"
#include "platform/coordinator/client.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using coordinator::SensorData;
using testing::ElementsAre;

class SensorListingTest : public testing::Test {
 protected:
  SensorListingTest() {
    uint64_t row = 0;
    // Insert pulls from this source until it returns nullopt: the calls that find `row` at 0, 1
    // and 2 yield the rows 1, 2 and 3, and the fourth ends the insert.
    MUST(model_.Insert([&]() -> Result<std::optional<SensorData>> {
      if (row == 3) return std::nullopt;
      ++row;
      return SensorData{.hub_id = "hub",
                        .row_id = row,
                        .timestamp = Time::FromUnix(static_cast<int64_t>(row)),
                        .data = std::to_string(row)};
    }));
  }

  // From now on the store fails when it comes to the second row.
  void BreakSecondRow() const {
    // The rename must come first: SQLite keeps tables and views under one set of names, and the
    // view has to take the name that the model's statements use.
    MUST(sensor_.Execute("ALTER TABLE sensor_data RENAME TO stored"));
    MUST(sensor_.Execute(
        "CREATE VIEW sensor_data AS SELECT id,hub_id,row_id,area_id,layer_id,kind_id,timestamp,"
        "CASE row_id WHEN 2 THEN json('broken') ELSE data END AS data,data_type,data_id,"
        "virtual_device_id,physical_device_id FROM stored"));
  }

  // Members are destroyed in reverse order, so the model goes before its database, and the
  // database before the folder that holds its file.
  const installation::TestInstallation installation_;
  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const Database sensor_ = MUST(OpenSqliteDatabase(folder_.Path("sensor.db")));
  const SensorDataModel model_ = MUST(SensorDataModel::Open(sensor_));
};

TEST_F(SensorListingTest, AStoreFailureInMidStreamIsNeverTakenForTheWholeArray) {
  const SensorDataListOption options{.order_by_id = true};
  for (const bool gzip : {false, true}) {
    const http::TestServer server([&](http::Request&) -> Result<http::Response> {
      return SensorDataListing(model_, options, gzip);
    });
    const coordinator::Client client(server.Url(), "hub");
    std::vector<uint64_t> rows;
    const auto visit = [&rows](const SensorData& row) -> Status {
      rows.push_back(row.row_id);
      return {};
    };
    // On the intact store both forms must arrive whole, which shows that the failures further down
    // come from the broken row alone.
    ASSERT_OK(client.QuerySensorData({}, options, visit));
    EXPECT_THAT(rows, ElementsAre(1, 2, 3));
  }

  BreakSecondRow();
  const http::TestReply plain = http::Call(
      [&](http::Request&) -> Result<http::Response> {
        return SensorDataListing(model_, options, false);
      },
      "GET", "/");
  // The array has begun when row 2 fails, so the body has its opening bracket but must lack the
  // closing one.
  EXPECT_TRUE(plain.broken_off);
  EXPECT_EQ(plain.body.front(), '[');
  EXPECT_NE(plain.body.back(), ']');
  for (const bool gzip : {false, true}) {
    const http::TestServer server([&](http::Request&) -> Result<http::Response> {
      return SensorDataListing(model_, options, gzip);
    });
    const coordinator::Client client(server.Url(), "hub");
    // The visitor accepts each row it is given, so the error can only come from the client's own
    // reading of the broken reply.
    EXPECT_FALSE(client.QuerySensorData({}, options, [](const SensorData&) { return Status(); }))
        << gzip;
  }
}

TEST_F(SensorListingTest, AHubThatTricklesItsRowsHoldsTheIngestNoLongerThanItsBound) {
  const http::TestServer server([&](http::Request& request) -> Result<http::Response> {
    return StoreIngestBody(model_, request,
                           {.body_idle_timeout = std::chrono::milliseconds(300),
                            .body_timeout = std::chrono::milliseconds(700),
                            .may_access = [](std::string_view) { return true; }});
  });
  const std::string row =
      R"({"hubId":"slow","rowId":1,"timestamp":"2024-05-01T12:00:00Z","data":"1"})";
  std::unique_ptr<net::Stream> hub = server.Connect();
  // The head promises 100000 bytes, far more than will follow, so the body cannot end by itself.
  // The row is complete while the array stays open: the ingest has a row to undo.
  ASSERT_OK(
      hub->Write("POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-json-sensordata\r\n"
                 "Content-Length: 100000\r\n\r\n[" +
                 row));
  // Each byte comes well within the idle bound, so that only the whole body's bound ends it.
  const auto begun = std::chrono::steady_clock::now();
  std::thread trickle([&] {
    // 200 blanks at 50 ms each last about 10 seconds, well past the 700 ms bound. JSON allows
    // blanks after an element, so they cause no syntax error. A failed write ends the loop early.
    for (int sent = 0; sent < 200; ++sent) {
      if (!hub->Write(" ")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  BufferedReader input(*hub);
  const http::TestReply reply = http::ReadReply(input);
  const auto took = std::chrono::steady_clock::now() - begun;
  // Closing before the join makes further writes fail, so the thread need not send its remaining
  // blanks.
  hub->Close();
  trickle.join();
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_THAT(reply.body, testing::HasSubstr(R"("code":500)"));
  EXPECT_EQ(MUST(sensor_.One<int64_t>("SELECT count(*) FROM sensor_data WHERE hub_id='slow'")), 0);
}

}  // namespace
}  // namespace velmor::admin
