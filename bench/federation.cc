// The pushing side of the federation benchmark: many hubs at once send their reading stores to a
// coordinator through the hub's own client, and the floor that the coordinator's ingest is
// measured against, the same upserts in a bare SQLite loop.
//
//   federation stores FOLDER HUBS ROWS      makes a reading store for each hub
//   federation push URL FOLDER HUBS         pushes them all at once; prints the seconds
//   federation floor DATABASE HUBS ROWS     upserts the same rows into the table sensor_data
//                                              of DATABASE; prints the seconds
//   federation server-floor DSN HUBS ROWS   the same on a MySQL or MariaDB server, DSN being
//                                              user:password@tcp(host:port)/database

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "base/sqlite/database.h"
#include "net/sql/mysql/driver.h"
#include "platform/coordinator/client.h"
#include "platform/readings/store.h"
#include "platform/readings/store_reader.h"

namespace velmor {
namespace {

// One a second from 2024-01-01 on, as a trigger manager would have stored them.
constexpr std::string_view kFill = R"(
WITH RECURSIVE numbers(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM numbers WHERE n + 1 < ?)
INSERT INTO SensorData(AreaId, LayerId, KindId, Timestamp, Data, DataType, DataId,
                       VirtualDeviceId, PhysicalDeviceId)
SELECT 'area', 'layer', 'kind', strftime('%Y-%m-%dT%H:%M:%S.000000000Z', '2024-01-01',
       '+' || n || ' seconds'), 20 + n % 10, 'double', 'id', 'binding', 'device'
FROM numbers)";

// The coordinator's upsert of its rows, as many in one statement as it puts there for each
// database (one on a file, a hundred on a server), without its care for empty fields.
constexpr int kRowsPerFileStatement = 1;
constexpr int kRowsPerServerStatement = 100;
constexpr int kColumnsPerRow = 11;
constexpr std::string_view kUpsertOnFile =
    "ON CONFLICT(hub_id,row_id) DO UPDATE SET timestamp=excluded.timestamp,data=excluded.data";
constexpr std::string_view kUpsertOnServer =
    "ON DUPLICATE KEY UPDATE timestamp=VALUES(timestamp),data=VALUES(data)";

std::string Upsert(std::string_view conflict, int rows) {
  std::string values;
  for (int row = 0; row < rows; ++row) {
    values += row == 0 ? "(?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?)";
  }
  return fmt::format(
      "INSERT INTO sensor_data(hub_id,row_id,area_id,layer_id,kind_id,timestamp,data,data_type,"
      "data_id,virtual_device_id,physical_device_id) VALUES{} {}",
      values, conflict);
}

// The values of the rows from `first` on, of one statement.
template <typename Values>
Values RowsFrom(const std::string& hub, int first, int rows, const Time& start) {
  Values values;
  values.reserve(static_cast<size_t>(rows) * kColumnsPerRow);
  for (int row = first; row < first + rows; ++row) {
    values.emplace_back(hub);
    values.emplace_back(row);
    for (const char* text : {"area", "layer", "kind"}) values.emplace_back(text);
    values.emplace_back(start + std::chrono::seconds(row - 1));
    values.emplace_back(std::to_string(20 + (row - 1) % 10));
    for (const char* text : {"double", "id", "binding", "device"}) values.emplace_back(text);
  }
  return values;
}

std::string HubId(int number) { return fmt::format("push-hub-{:03}", number); }

std::string StoreOf(std::string_view folder, int number) {
  return JoinPath(folder, HubId(number) + ".db");
}

int Number(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void Check(const Status& status) {
  if (!status) throw std::runtime_error(status.error().Text());
}

template <typename T>
T Take(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().Text());
  return std::move(*result);
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MakeStores(std::string_view folder, int hubs, int rows) {
  for (int number = 0; number < hubs; ++number) {
    const std::string path = StoreOf(folder, number);
    Take(readings::Store::Open(path));
    const sqlite::Database store = Take(sqlite::Database::Open(path));
    Take(store.Execute(kFill, rows));
  }
}

// Every hub pushes its whole store on a thread of its own, all at once.
void Push(std::string_view url, std::string_view folder, int hubs) {
  std::vector<Status> outcomes(hubs);
  std::vector<std::thread> pushers;
  const auto start = std::chrono::steady_clock::now();
  for (int number = 0; number < hubs; ++number) {
    pushers.emplace_back([&, number] {
      const coordinator::Client client(url, HubId(number));
      Result<readings::StoreReader> store =
          readings::StoreReader::Open(StoreOf(folder, number), {.read_only = true});
      outcomes[number] =
          store ? client.UpsertSensorData(Context(), *store, {}) : Status(store.error());
    });
  }
  for (std::thread& pusher : pushers) pusher.join();
  const double seconds = Since(start);
  int failures = 0;
  for (const Status& outcome : outcomes) {
    if (!outcome) {
      ++failures;
      std::fprintf(stderr, "%s\n", outcome.error().Text().c_str());
    }
  }
  std::printf("{\"seconds\": %f, \"failures\": %d}\n", seconds, failures);
}

void Floor(std::string_view database, int hubs, int rows) {
  const sqlite::Database sensor =
      Take(sqlite::Database::Open(database, {.setup = std::string(sqlite::kDurableWriteAheadLog)}));
  const std::string upsert = Upsert(kUpsertOnFile, kRowsPerFileStatement);
  const Time first = Take(ParseRfc3339("2024-01-01T00:00:00Z"));
  const auto start = std::chrono::steady_clock::now();
  for (int number = 0; number < hubs; ++number) {
    const std::string hub = HubId(number);
    Check(sensor.Transact([&](sqlite::Connection& transaction) -> Status {
      for (int row = 1; row <= rows; row += kRowsPerFileStatement) {
        TRY(transaction.Execute(
            upsert, RowsFrom<sqlite::Arguments>(hub, row, kRowsPerFileStatement, first)));
      }
      return {};
    }));
  }
  std::printf("{\"seconds\": %f}\n", Since(start));
}

// One prepared statement on one connection, and a transaction for each hub.
void ServerFloor(std::string_view dsn_text, int hubs, int rows) {
  mysql::Dsn dsn = Take(mysql::Dsn::Parse(dsn_text));
  dsn.parameters["parseTime"] = "true";
  dsn.parameters["loc"] = "Local";
  const std::unique_ptr<sql::Connection> connection = Take(Take(mysql::NewConnector(dsn))({}));
  const std::unique_ptr<sql::Statement> upsert =
      Take(connection->Prepare({}, Upsert(kUpsertOnServer, kRowsPerServerStatement)));
  const Time first = Take(ParseRfc3339("2024-01-01T00:00:00Z"));
  const auto start = std::chrono::steady_clock::now();
  for (int number = 0; number < hubs; ++number) {
    const std::string hub = HubId(number);
    Check(connection->Begin({}));
    for (int row = 1; row <= rows; row += kRowsPerServerStatement) {
      Take(upsert->Execute({.values = RowsFrom<List>(hub, row, kRowsPerServerStatement, first)}));
    }
    Check(connection->Run({}, "COMMIT"));
  }
  std::printf("{\"seconds\": %f}\n", Since(start));
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 4 && arguments[0] == "stores") {
      velmor::MakeStores(arguments[1], velmor::Number(arguments[2]), velmor::Number(arguments[3]));
    } else if (arguments.size() == 4 && arguments[0] == "push") {
      velmor::Push(arguments[1], arguments[2], velmor::Number(arguments[3]));
    } else if (arguments.size() == 4 && arguments[0] == "floor") {
      velmor::Floor(arguments[1], velmor::Number(arguments[2]), velmor::Number(arguments[3]));
    } else if (arguments.size() == 4 && arguments[0] == "server-floor") {
      velmor::ServerFloor(arguments[1], velmor::Number(arguments[2]), velmor::Number(arguments[3]));
    } else {
      std::fprintf(stderr, "usage: federation stores|push|floor|server-floor ...\n");
      return 2;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
