#include "devices/mqtt/webhooks/endpoint_store.h"

#include <cstdio>

#include "base/embedded.h"
#include "base/sqlite/migration.h"
#include "devices/common/errors/domain_error.h"
#include "net/http/status.h"

namespace velmor {
EmbeddedFiles WebhookMigrationFiles();
}

namespace velmor::mqtt_manager {
namespace {

constexpr std::string_view kResource = "endpoint";

constexpr std::string_view kColumnNames =
    "endpoint_id,name,http_method,custom_path,payload_format,auth_type,key,secret,secret_len,"
    "secret_hash";
constexpr std::string_view kPlaceholders = "?,?,?,?,?,?,?,?,?,?";

struct Row {
  std::string id;
  std::string name;
  std::string method;
  std::string custom_path;
  std::string payload_format;
  std::string auth_type;
  std::optional<std::string> key;
  std::optional<std::string> secret;  // A password in the clear, and so always written empty.
  std::optional<size_t> secret_size;
  std::optional<std::string> secret_hash;

  static constexpr std::tuple kColumns{
      &Row::id,        &Row::name, &Row::method, &Row::custom_path, &Row::payload_format,
      &Row::auth_type, &Row::key,  &Row::secret, &Row::secret_size, &Row::secret_hash};
};

Row ToRow(const Endpoint& endpoint) {
  const BasicAuth auth = endpoint.auth.value_or(BasicAuth());
  return {.id = endpoint.id,
          .name = endpoint.name,
          .method = endpoint.method,
          .custom_path = endpoint.custom_path,
          .payload_format = endpoint.payload_format,
          .auth_type = std::string(endpoint.AuthType()),
          .key = auth.username,
          .secret = "",
          .secret_size = auth.password_size,
          .secret_hash = auth.password_hash};
}

Result<Endpoint> FromRow(const Row& row) {
  if (!row.key || !row.secret || !row.secret_size || !row.secret_hash) {
    return Errorf("the credentials of {} hold NULL", row.id);
  }

  Endpoint endpoint{row.id, row.name, row.method, row.custom_path, row.payload_format};
  if (row.auth_type == kAuthBasic) {
    endpoint.auth = {*row.key, *row.secret_size, *row.secret_hash};
  } else if (row.auth_type != kAuthNone) {
    return Error("unsupported authentication method");
  }
  return endpoint;
}

// Errors that are meant for the client already carry a status, and pass unchanged.
template <typename T>
Result<T> WrapDatabaseError(Result<T> result) {
  if (result || http::StatusOf(result.error()) != http::kInternalServerError) return result;
  if (sqlite::ExtendedCode(result.error()) == sqlite::kCodeConstraintUnique) {
    return devices::ResourceAlreadyExists(kResource, result.error());
  }
  return devices::UncategorizedDatabaseError(result.error());
}

template <typename... Values>
Result<std::vector<Endpoint>> Select(const sqlite::Executor& executor, std::string_view condition,
                                     const Values&... values) {
  const std::string sql =
      fmt::format("SELECT {} FROM Endpoints {} ORDER BY id", kColumnNames, condition);

  std::vector<Endpoint> endpoints;
  for (const Row& row : TRY(executor.All<Row>(sql, values...))) {
    endpoints.push_back(TRY(FromRow(row)));
  }
  return endpoints;
}

Result<Endpoint> SelectById(const sqlite::Executor& executor, std::string_view id) {
  const std::vector<Endpoint> found = TRY(Select(executor, "WHERE endpoint_id = ?", id));
  if (found.empty()) return devices::ResourceNotFound(kResource, id);
  return found.front();
}

Status MigrateEndpoints(const sqlite::Database& database) {
  std::vector<sqlite::Migration> migrations;
  for (const EmbeddedFile& file : WebhookMigrationFiles()) {
    migrations.push_back({std::ssize(migrations), file.content});
  }

  // There is no way down, so the migration of a newer database fails, and leaves it as it is.
  const Result<int64_t> version = database.One<int64_t>("SELECT version FROM schema_migrations");
  if (version && *version > migrations.back().version) {
    fmt::print("Newer database version {} than expected {}. Downgrading to a lower version.\n",
               *version, migrations.back().version);
    std::fflush(stdout);
  }
  return sqlite::Migrate(database, migrations);
}

}  // namespace

Result<EndpointStore> EndpointStore::Open(std::string_view path) {
  const sqlite::Options options{.setup = "PRAGMA foreign_keys=ON"};
  sqlite::Database database =
      TRY(sqlite::Database::Open(path, options), "unable to connect to database");
  TRY(MigrateEndpoints(database), "unable to up migrate database");
  return EndpointStore(std::move(database));
}

Result<std::vector<Endpoint>> EndpointStore::GetAll() const {
  return WrapDatabaseError(Select(database_, ""));
}

Result<Endpoint> EndpointStore::Get(std::string_view id) const {
  return WrapDatabaseError(SelectById(database_, id));
}

Result<std::optional<Endpoint>> EndpointStore::FindByPath(std::string_view custom_path) const {
  const std::vector<Endpoint> found =
      TRY(WrapDatabaseError(Select(database_, "WHERE custom_path = ?", custom_path)));
  return found.empty() ? std::nullopt : std::make_optional(found.front());
}

Status EndpointStore::Add(const Endpoint& endpoint) const {
  const std::string sql =
      fmt::format("INSERT INTO Endpoints ({}) VALUES ({})", kColumnNames, kPlaceholders);
  TRY(WrapDatabaseError(database_.Execute(sql, ToRow(endpoint))));
  return {};
}

Result<Endpoint> EndpointStore::Update(std::string_view id,
                                       const EndpointSettings& settings) const {
  const std::string sql = fmt::format("UPDATE Endpoints SET ({}) = ({}) WHERE endpoint_id = ?",
                                      kColumnNames, kPlaceholders);
  const auto update = [&](sqlite::Connection& transaction) -> Result<Endpoint> {
    const Endpoint stored = TRY(SelectById(transaction, id));
    Endpoint changed = TRY(stored.With(settings));
    TRY(transaction.Execute(sql, ToRow(changed), id));
    return changed;
  };
  return WrapDatabaseError(database_.Transact(update));
}

Status EndpointStore::Delete(std::string_view id) const {
  const sqlite::Changes deleted =
      TRY(WrapDatabaseError(database_.Execute("DELETE FROM Endpoints WHERE endpoint_id = ?", id)));
  if (deleted.rows == 0) return devices::ResourceNotFound(kResource, id);
  return {};
}

}  // namespace velmor::mqtt_manager
