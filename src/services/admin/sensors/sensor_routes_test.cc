#include "services/admin/sensors/sensor_routes.h"

#include <gmock/gmock.h>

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
    MUST(sensor_.Execute("ALTER TABLE sensor_data RENAME TO stored"));
    MUST(sensor_.Execute(
        "CREATE VIEW sensor_data AS SELECT id,hub_id,row_id,area_id,layer_id,kind_id,timestamp,"
        "CASE row_id WHEN 2 THEN json('broken') ELSE data END AS data,data_type,data_id,"
        "virtual_device_id,physical_device_id FROM stored"));
  }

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
    ASSERT_OK(client.QuerySensorData({}, options, visit));
    EXPECT_THAT(rows, ElementsAre(1, 2, 3));
  }

  BreakSecondRow();
  const http::TestReply plain = http::Call(
      [&](http::Request&) -> Result<http::Response> {
        return SensorDataListing(model_, options, false);
      },
      "GET", "/");
  EXPECT_TRUE(plain.broken_off);
  EXPECT_EQ(plain.body.front(), '[');
  EXPECT_NE(plain.body.back(), ']');
  for (const bool gzip : {false, true}) {
    const http::TestServer server([&](http::Request&) -> Result<http::Response> {
      return SensorDataListing(model_, options, gzip);
    });
    const coordinator::Client client(server.Url(), "hub");
    EXPECT_FALSE(client.QuerySensorData({}, options, [](const SensorData&) { return Status(); }))
        << gzip;
  }
}

}  // namespace
}  // namespace velmor::admin
