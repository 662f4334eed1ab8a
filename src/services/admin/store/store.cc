#include "services/admin/store/store.h"

#include <fcntl.h>

#include "base/environment.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/store/calendars.h"
#include "services/admin/store/charts.h"
#include "services/admin/store/files.h"
#include "services/admin/store/managed_hubs.h"
#include "services/admin/store/mysql_database.h"
#include "services/admin/store/sqlite_database.h"

namespace velmor::admin {
namespace {

constexpr int64_t kDefaultTimeoutSeconds = 10;
constexpr mode_t kSensorFileMode = 0666;
// How long a backup or restore waits for the requests and jobs that use the store.
constexpr auto kLeaseWait = std::chrono::minutes(1);
// How long a closing waits for the work that uses the store before it stops what can be stopped,
// such as a request whose body trickles in, or whose reply from the store is read slowly.
constexpr auto kLeaseGrace = std::chrono::seconds(10);

Result<Duration> BusyTimeout() {
  const std::optional<std::string> text = FindEnvironment("SQLITE3_TIMEOUT");
  if (!text || text->empty()) return std::chrono::seconds(kDefaultTimeoutSeconds);
  const Result<int64_t> seconds = ParseInt<int64_t>(*text);
  if (!seconds) return Errorf("invalid SQLITE3_TIMEOUT, {}", seconds.error());
  if (*seconds < 1) return Error("invalid SQLITE3_TIMEOUT, it must be 1 or more");
  return std::chrono::seconds(*seconds);
}

void Migrate(const Executor& database, const TableDefinition& table) {
  if (const Status migrated = EnsureTable(database, table); !migrated) {
    ServiceLog()->Println({"fail to migrate ", table.name, ", ", migrated.error().Text()});
  }
}

}  // namespace

Status CreateSensorDbIf(const std::string& primary_path, const std::string& sensor_path) {
  // The folder may lie where others write, such as the repository in the hub account's home: a
  // link at either name is no database, and leads neither the read nor the copy elsewhere.
  if (StatLink(sensor_path)) return {};
  const sqlite::Options refusing{.refuse_link = true};
  int64_t count = 0;
  {
    const sqlite::Database primary = TRY(sqlite::Database::Open(primary_path, refusing));
    const Result<int64_t> counted = primary.One<int64_t>("SELECT count(*) FROM sensor_data");
    primary.Close();
    if (!counted || *counted == 0) return {};
    count = *counted;
  }
  ServiceLog()->Print(fmt::format("moving {} readings to {}", count, sensor_path));
  // The sensor file's existence says that the readings have moved, so it appears whole and synced
  // or not at all: a copy cut short by a kill or a full disk would be taken for the readings at
  // the next start, and the store could no longer be opened.
  {
    File source = TRY(File::OpenBelow(FolderName(primary_path), BaseName(primary_path), O_RDONLY));
    FileReplacement copy = TRY(FileReplacement::BeginBelow(FolderName(sensor_path),
                                                           BaseName(sensor_path), kSensorFileMode));
    TRY(Copy(copy, source));
    TRY(copy.CommitNew());
  }
  const sqlite::Database primary = TRY(sqlite::Database::Open(primary_path, refusing));
  const Status dropped = [&]() -> Status {
    TRY(primary.Execute("drop table sensor_data"));
    TRY(primary.Execute("vacuum"));
    return {};
  }();
  primary.Close();
  return dropped;
}

Result<std::unique_ptr<Store>> Store::Open(SettingsRecord& settings, StoreOptions options) {
  std::unique_ptr<Store> store(new Store(settings, std::move(options)));
  TRY(store->Initialize());
  return store;
}

Store::~Store() {
  upgrades_.Stop();
  const std::unique_lock lock(mutex_);
  if (handles_.primary) handles_.primary->Close();
  if (handles_.sensor) handles_.sensor->Close();
}

Status Store::OpenFiles(Handles& handles) {
  const std::string& folder = options_.database_folder;
  if (const Status made = MakeStoreFolder(folder); !made) {
    return Errorf("fail to create db directory, {}", made.error());
  }
  const std::string primary_path = JoinPath(folder, kPrimaryFile);
  const std::string sensor_path = JoinPath(folder, kSensorFile);
  if (const Status split = CreateSensorDbIf(primary_path, sensor_path); !split) {
    return Errorf("fail to duplicate default DB to sensor DB: {}", split.error());
  }

  const Duration timeout = TRY(BusyTimeout());
  // Hubs report every minute, many at once: with a write-ahead log their reads never wait for
  // another's commit, and a commit costs one synced write.
  Result<Database> primary =
      OpenSqliteDatabase(primary_path, {.busy_timeout = timeout,
                                        .refuse_link = true,
                                        .setup = std::string(sqlite::kDurableWriteAheadLog)});
  if (!primary) return Errorf("fail to open database, {}, {}", primary_path, primary.error());
  handles.primary = std::move(*primary);
  // Listings and charts read the readings while hubs push them: neither may wait for the other.
  Result<Database> sensor =
      OpenSqliteDatabase(sensor_path, {.busy_timeout = timeout,
                                       .refuse_link = true,
                                       .setup = std::string(sqlite::kDurableWriteAheadLog)});
  if (!sensor) return Errorf("fail to open sensor database, {}, {}", sensor_path, sensor.error());
  handles.sensor = std::move(*sensor);
  handles.where = primary_path;
  return {};
}

// The server keeps both databases, or one that holds the readings as well; the readings' is
// never made from the primary, as the files' is.
Status Store::OpenServer(const MysqlServer& server, Handles& handles) {
  const auto open = [&server](const std::string& name) -> Result<Database> {
    return OpenMysqlDatabase(TRY(server.DsnOf(name)));
  };
  Result<Database> primary = open(server.database);
  if (!primary) {
    return Errorf("fail to open mysql database, {}, {}", server.ConnectionText(server.database),
                  primary.error());
  }
  handles.primary = std::move(*primary);
  handles.where = server.ConnectionText(server.database);
  if (server.sensor_database.empty()) {
    handles.sensor = handles.primary;
    return {};
  }
  Result<Database> sensor = open(server.sensor_database);
  if (!sensor) {
    return Errorf("fail to open mysql sensor database, {}, {}",
                  server.ConnectionText(server.sensor_database), sensor.error());
  }
  handles.sensor = std::move(*sensor);
  return {};
}

Status Store::Initialize() {
  TRY(settings_.Load());
  Handles handles;
  if (const std::optional<MysqlServer> server = TRY(MysqlServer::FromEnvironment())) {
    TRY(OpenServer(*server, handles));
    server_store_ = handles.where;
  } else {
    TRY(OpenFiles(handles));
  }

  // In one transaction, so that a first start syncs the new tables once rather than once for each
  // statement. A table that fails is logged and left out; the others are still committed.
  const Status migrated = handles.primary->Transact([&](Connection& primary) -> Status {
    for (const StoreExtension& extension : options_.extensions) {
      for (const TableDefinition& table : extension.tables) Migrate(primary, table);
    }
    for (const TableDefinition& table :
         {VssTable(), LoomixCertTable(), FileInfoTable(), BizCalTable(), SensorDataLabelTable(),
          SensorLayoutTable(), UserSensorChartTable(), UserKioskSettingTable()}) {
      Migrate(primary, table);
    }
    return {};
  });
  if (!migrated) return Errorf("fail to migrate database, {}, {}", handles.where, migrated.error());
  Result<SensorDataModel> sensor_data = SensorDataModel::Open(*handles.sensor);
  if (!sensor_data) return Errorf("failed to create sensor data model: {}", sensor_data.error());
  handles.sensor_data = std::move(*sensor_data);
  handles.sensor_data->UpgradeTo5_2(*handles.primary, upgrades_);

  {
    const std::unique_lock lock(mutex_);
    handles_ = handles;
  }
  for (const StoreExtension& extension : options_.extensions) {
    if (!extension.after_open) continue;
    if (const Status done = extension.after_open(*this); !done) {
      ServiceLog()->Println({extension.name, ": ", done.error().Text()});
    }
  }

  // The users' table comes with the users; until it exists there is no administrator.
  if (TRY(HasTable(*handles.primary, "users"))) {
    const Result<int64_t> admins =
        handles.primary->One<int64_t>("SELECT count(*) FROM users WHERE role='admin'");
    if (!admins) return Errorf("fail to check if admin user exists, {}", admins.error());
    handles.has_admin = *admins > 0;
  }
  const std::unique_lock lock(mutex_);
  handles_.has_admin = handles.has_admin;
  return {};
}

Status Store::Close() {
  const CancelableContext limited = Context().WithTimeout(kLeaseWait);
  TRY(gate_.Close(limited, kLeaseGrace));
  // The upgrade in the background must not hold the files while they are archived.
  upgrades_.Stop();
  const std::unique_lock lock(mutex_);
  handles_.primary->Close();
  handles_.sensor->Close();
  return {};
}

Status Store::Reopen() {
  // The features' work after the opening uses the handles before the gate opens.
  const StoreGate::Scope reopening = gate_.Reopening();
  TRY(Initialize());
  gate_.Open();
  return {};
}

Database Store::Primary() const {
  gate_.HoldForScope();
  const std::shared_lock lock(mutex_);
  return *handles_.primary;
}

Database Store::Sensor() const {
  gate_.HoldForScope();
  const std::shared_lock lock(mutex_);
  return *handles_.sensor;
}

SensorDataModel Store::SensorData() const {
  gate_.HoldForScope();
  const std::shared_lock lock(mutex_);
  return *handles_.sensor_data;
}

bool Store::HasAdmin() const {
  const std::shared_lock lock(mutex_);
  return handles_.has_admin;
}

}  // namespace velmor::admin
