#include "services/admin/store/mysql_database.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <set>
#include <variant>

#include "base/clock.h"
#include "base/environment.h"
#include "base/numbers.h"
#include "base/sqlite/commit_group.h"
#include "base/task.h"
#include "base/text.h"
#include "net/sql/mysql/driver.h"
#include "services/admin/periodic_jobs.h"
#include "services/admin/store/mysql_link.h"
#include "services/admin/store/mysql_schema.h"

namespace velmor::admin {
namespace {

using mysql_link::BufferedRows;
using mysql_link::Execute;
using mysql_link::Mapped;
using mysql_link::Number;
using mysql_link::Positional;
using mysql_link::Session;
using mysql_link::SessionOf;
using mysql_link::StreamedRows;
using mysql_link::ToPositional;

constexpr std::string_view kDefaultPort = "3306";
constexpr std::string_view kConnectionOptions = "charset=utf8mb4&parseTime=True&loc=Local";

// Names in double quotes and texts without backslash escapes, as the statements are written for
// both back ends; a value too long for its column is refused rather than cut short.
constexpr std::string_view kSqlMode =
    "ANSI_QUOTES,PIPES_AS_CONCAT,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION";

// Texts compare byte by byte, as in SQLite, and trailing blanks count where the server can
// tell; the first that the server has is taken.
constexpr std::string_view kCollations[] = {"utf8mb4_nopad_bin", "utf8mb4_0900_bin", "utf8mb4_bin"};

// The last resort for a server that has gone without a word; a long chart is done well before.
constexpr std::string_view kReadTimeout = "5m";
constexpr std::string_view kConnectTimeout = "10s";
// GET_LOCK() takes names of up to 64 characters.
constexpr size_t kMostLockName = 64;

// InnoDB keeps rows in the order of their key, so a table whose key does not count up keeps the
// order of insertion in a counter of this name, as SQLite keeps it in its "rowid". It is
// invisible: "SELECT *" and an insert without a list of columns pass over it.
constexpr std::string_view kInsertionCounter = "rowid";

std::string InsertionCounterClause() {
  return fmt::format("{} BIGINT NOT NULL AUTO_INCREMENT UNIQUE INVISIBLE",
                     QuoteName(kInsertionCounter));
}

class MysqlDialect final : public SqlDialect {
 public:
  // The condition is left out: MySQL has no place for it.
  std::string Upsert(std::string_view /*keys*/, std::string_view assignments,
                     std::string_view /*only_if*/) const override {
    return fmt::format("ON DUPLICATE KEY UPDATE {}", assignments);
  }

  std::string Inserted(std::string_view column) const override {
    return fmt::format("VALUES({})", column);
  }

  // Each statement costs a round trip to the server.
  size_t RowsPerStatement() const override { return 100; }

  // Not "INSERT IGNORE", which passes over every error and stores a text too long for its column
  // cut short, so that two long keys may become one.
  std::string IgnoreDuplicate(std::string_view column) const override {
    return fmt::format("ON DUPLICATE KEY UPDATE {0}={0}", column);
  }

  // The counter that EnsureTable() gives every table whose key does not count up by itself, or
  // the key of one whose key does.
  std::string InsertionOrder(std::string_view table) const override {
    const std::lock_guard lock(mutex_);
    const auto key = counting_keys_.find(table);
    return fmt::format("{}.{}", table,
                       key != counting_keys_.end() ? key->second : kInsertionCounter);
  }

  // The session's zone is the process's offset, so the seconds of a DATETIME since the epoch's
  // wall time, less that offset, are its Unix time: a fifth cheaper than UNIX_TIMESTAMP() for
  // each row of a chart.
  std::string TimeBucket(std::string_view column, int64_t seconds) const override {
    return fmt::format(
        "FLOOR((TIMESTAMPDIFF(SECOND,'1970-01-01 00:00:00',{})-"
        "TIMESTAMPDIFF(SECOND,UTC_TIMESTAMP(),NOW()))/{})",
        column, seconds);
  }

  // Times go to the server as the local clock reads them ("loc=Local").
  Zone TimeZone() const override { return Zone::Local(); }

  // The session reads no backslash in a literal as an escape, so the pattern ends with \z, the end
  // of the text, where "$" would also match before a final line feed. A number past the range of
  // a double is cast to the largest one, and the bound keeps it out.
  std::string NumberOf(std::string_view column) const override {
    return fmt::format(
        "CASE WHEN {0} REGEXP '^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?\\z' "
        "AND ABS(CAST({0} AS DOUBLE))<{1} THEN CAST({0} AS DOUBLE) END",
        column, kLargestDouble);
  }

  // A table whose own key counts up: a table has one such column at most.
  void KeyCounts(const std::string& table, const std::string& column) const {
    const std::lock_guard lock(mutex_);
    counting_keys_[table] = column;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string, std::less<>> counting_keys_;
};

// What the copies of one database share.
struct Server {
  MysqlDialect dialect;
  sqlite::BasicCommitGroup<Database, Connection> commits;
  std::shared_ptr<sql::Pool> pool;
  std::string lock_name;
  Duration lock_timeout;
  std::string collation;
  std::atomic<bool> closed = false;
  TaskGroup tasks;  // Last: it closes idle connections, and ends before the rest.
};

// A database, or the one connection of a transaction on it.
class MysqlBackend final : public Backend {
 public:
  explicit MysqlBackend(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  MysqlBackend(std::shared_ptr<Server> server, Session& transaction)
      : server_(std::move(server)), transaction_(&transaction) {}
  MysqlBackend(const MysqlBackend&) = delete;
  MysqlBackend& operator=(const MysqlBackend&) = delete;

  const SqlDialect& Dialect() const override { return server_->dialect; }

  Result<Changes> Execute(std::string_view sql, Arguments arguments) const override {
    TRY(CheckOpen());
    if (transaction_ != nullptr) return admin::Execute(*transaction_, sql, arguments);
    const sql::Pool::Lease lease = TRY(Acquire());
    return admin::Execute(SessionOf(lease), sql, arguments);
  }

  Result<Cursor> Query(std::string_view sql, Arguments arguments) const override {
    TRY(CheckOpen());
    Positional positional = TRY(ToPositional(sql, arguments));
    if (transaction_ != nullptr) {
      sql::Statement* statement = TRY(Mapped(transaction_->Statement(positional.text)));
      TextList names = TRY(Mapped(statement->Query({.values = std::move(positional.values)})));
      std::vector<List> rows;
      while (TRY(Mapped(statement->Next()))) rows.push_back(TRY(statement->Scan()));
      return Cursor(std::make_unique<BufferedRows>(std::move(rows), std::move(names)));
    }
    sql::Pool::Lease lease = TRY(Acquire());
    sql::Statement* statement = TRY(Mapped(SessionOf(lease).Statement(positional.text)));
    TextList names = TRY(Mapped(statement->Query({.values = std::move(positional.values)})));
    return Cursor(std::make_unique<StreamedRows>(std::move(lease), statement,
                                                 std::move(positional.text), std::move(names)));
  }

  Status Transact(const std::function<Status(Connection&)>& body) const override {
    TRY(CheckOpen());
    if (transaction_ != nullptr) return Nested(body);

    const sql::Pool::Lease lease = TRY(Acquire());
    Session& session = SessionOf(lease);
    // As SQLite's write lock: a transaction waits for the one before it to end.
    const std::optional<int64_t> taken =
        TRY(Number(session, "SELECT GET_LOCK(?,?)",
                   MakeArguments(server_->lock_name, ToSeconds(server_->lock_timeout))));
    if (taken != 1) return Error(kErrBusy);
    const Status done = [&]() -> Status {
      TRY(Mapped(session.Run("START TRANSACTION")));
      const MysqlBackend backend(server_, session);
      // The connection lives no longer than the body, and the back end outlives it.
      Connection connection(std::shared_ptr<const Backend>(std::shared_ptr<void>(), &backend));
      if (const Status succeeded = body(connection); !succeeded) {
        std::ignore = session.Run("ROLLBACK");
        return succeeded;
      }
      // A commit whose answer was lost may or may not have been applied: it is an error.
      return Mapped(session.Run("COMMIT"));
    }();
    std::ignore =
        admin::Execute(session, "SELECT RELEASE_LOCK(?)", MakeArguments(server_->lock_name));
    return done;
  }

  // Transactions follow one another, so the server cannot group their commits: those that come
  // together share one.
  Status TransactShared(const std::function<Status(Connection&)>& body) const override {
    if (transaction_ != nullptr) return Transact(body);
    return server_->commits.Run(Database(Unowned()), body);
  }

  Status EnsureTable(const TableDefinition& table) const override {
    TRY(CheckOpen());
    const Executor self = Self();
    const std::map<std::string, size_t> limits = KeyLimits(table);
    if (table.autoincrement && table.primary_key.size() == 1) {
      server_->dialect.KeyCounts(table.name, table.primary_key.front());
    }
    if (!TRY(HasTable(table.name))) {
      TextList parts;
      for (const ColumnDefinition& column : table.columns) {
        parts.push_back(ColumnClause(table, column, limits));
      }
      if (!table.autoincrement) parts.push_back(InsertionCounterClause());
      if (!table.primary_key.empty()) {
        parts.push_back(
            fmt::format("PRIMARY KEY ({})", KeyColumns(table, ServerPrimaryKey(table))));
      }
      if (ClusteredIndex(table) != nullptr) {
        parts.push_back(fmt::format("UNIQUE INDEX {} ({})", QuoteName(UniqueKeyName(table)),
                                    KeyColumns(table, table.primary_key)));
      }
      for (const IndexDefinition& index : table.indexes) {
        if (!index.clustered) parts.push_back(IndexClause(table, index));
      }
      TRY(self.Execute(fmt::format(
          "CREATE TABLE IF NOT EXISTS {} ({}) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE={}",
          QuoteName(table.name), Join(parts, ","), server_->collation)));
      return Restart();
    }

    using NameAndType = std::tuple<std::string, std::string>;
    const auto present = TRY(
        self.All<NameAndType>("SELECT column_name, data_type FROM information_schema.columns WHERE "
                              "table_schema=DATABASE() AND table_name=?",
                              table.name));
    std::map<std::string, std::string, std::less<>> types;
    for (const auto& [name, type] : present) types.emplace(name, type);
    for (const ColumnDefinition& column : table.columns) {
      const auto type = types.find(column.name);
      if (type == types.end()) {
        TRY(self.Execute(fmt::format("ALTER TABLE {} ADD COLUMN {}", QuoteName(table.name),
                                     ColumnClause(table, column, limits))));
        TRY(Restart());
      } else if (WidensToLongText(table, column, type->second)) {
        // Declared shorter by an older version: such a text did not fit.
        TRY(self.Execute(fmt::format("ALTER TABLE {} MODIFY COLUMN {}", QuoteName(table.name),
                                     ColumnClause(table, column, limits))));
        TRY(Restart());
      }
    }
    if (!table.autoincrement && !types.contains(kInsertionCounter)) {
      TRY(self.Execute(fmt::format("ALTER TABLE {} ADD COLUMN {}", QuoteName(table.name),
                                   InsertionCounterClause())));
      TRY(Restart());
    }
    const bool clustered = TRY(Recluster(table));
    for (const IndexDefinition& index : table.indexes) {
      if ((clustered && index.clustered) || TRY(HasIndex(table.name, index.name))) continue;
      TRY(self.Execute(fmt::format("CREATE {}INDEX {} ON {} ({})", index.unique ? "UNIQUE " : "",
                                   QuoteName(index.name), QuoteName(table.name),
                                   KeyColumns(table, ServerIndexColumns(table, index)))));
      TRY(Restart());
    }
    return {};
  }

  Result<bool> HasTable(std::string_view table) const override {
    TRY(CheckOpen());
    return TRY(Self().Find<int64_t>("SELECT 1 FROM information_schema.tables WHERE "
                                    "table_schema=DATABASE() AND table_name=?",
                                    table))
        .has_value();
  }

  Result<bool> HasIndex(std::string_view table, std::string_view index) const override {
    TRY(CheckOpen());
    return TRY(Self().Find<int64_t>("SELECT 1 FROM information_schema.statistics WHERE "
                                    "table_schema=DATABASE() AND table_name=? AND index_name=? "
                                    "LIMIT 1",
                                    table, index))
        .has_value();
  }

  void Close() const override {
    server_->closed = true;
    server_->pool->CloseIdle(Duration::zero());
  }

 private:
  static double ToSeconds(Duration duration) {
    return std::chrono::duration<double>(duration).count();
  }

  // This back end, for the calls that it makes of itself while it lives.
  std::shared_ptr<const Backend> Unowned() const {
    return std::shared_ptr<const Backend>(std::shared_ptr<void>(), this);
  }

  Executor Self() const { return Executor(Unowned()); }

  Status CheckOpen() const {
    if (server_->closed) return kErrClosed;
    return {};
  }

  // A connection, waiting for one while all are in use.
  Result<sql::Pool::Lease> Acquire() const {
    Result<sql::Pool::Lease> lease =
        server_->pool->Acquire(Context().WithTimeout(server_->lock_timeout));
    if (!lease && lease.error().Is(kErrDeadlineExceeded)) {
      return lease.error().WithKind(kErrBusy);
    }
    return lease;
  }

  // Brings a table made with another primary key into the order of its clustered index; "false"
  // when its rows keep another order. Rows with an empty cell in the new key cannot be moved, and
  // keep the order that they have.
  Result<bool> Recluster(const TableDefinition& table) const {
    const IndexDefinition* clustered = ClusteredIndex(table);
    if (clustered == nullptr) return false;
    const Executor self = Self();
    const std::vector<std::string> key = ServerPrimaryKey(table);
    const std::vector<std::string> present = TRY(self.All<std::string>(
        "SELECT column_name FROM information_schema.statistics WHERE table_schema=DATABASE() AND "
        "table_name=? AND index_name='PRIMARY' ORDER BY seq_in_index",
        table.name));
    if (present == key) return true;
    TextList empty;
    for (const std::string& column : key) empty.push_back(QuoteName(column) + " IS NULL");
    if (TRY(self.Find<int64_t>(fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1",
                                           QuoteName(table.name), Join(empty, " OR "))))) {
      return false;
    }
    TextList changes;
    if (!present.empty()) changes.push_back("DROP PRIMARY KEY");
    changes.push_back(fmt::format("ADD PRIMARY KEY ({})", KeyColumns(table, key)));
    if (!TRY(HasIndex(table.name, UniqueKeyName(table)))) {
      changes.push_back(fmt::format("ADD UNIQUE INDEX {} ({})", QuoteName(UniqueKeyName(table)),
                                    KeyColumns(table, table.primary_key)));
    }
    for (const IndexDefinition& index : table.indexes) {
      if (!TRY(HasIndex(table.name, index.name))) continue;
      if (index.clustered || !index.unique)
        changes.push_back("DROP INDEX " + QuoteName(index.name));
      if (!index.clustered && !index.unique) changes.push_back("ADD " + IndexClause(table, index));
    }
    TRY(self.Execute(fmt::format("ALTER TABLE {} {}", QuoteName(table.name), Join(changes, ","))));
    TRY(Restart());
    return true;
  }

  // A part of a transaction that is undone alone when it fails.
  Status Nested(const std::function<Status(Connection&)>& body) const {
    const std::string savepoint = fmt::format("nested{}", ++depth_);
    TRY(Mapped(transaction_->Run("SAVEPOINT " + savepoint)));
    const MysqlBackend backend(server_, *transaction_);
    backend.depth_ = depth_;
    Connection connection(std::shared_ptr<const Backend>(std::shared_ptr<void>(), &backend));
    const Status done = body(connection);
    --depth_;
    // A change of a table ends the transaction on MySQL, and its savepoints with it.
    if (backend.restarted_) {
      restarted_ = true;
      return done;
    }
    if (!done) {
      std::ignore = transaction_->Run("ROLLBACK TO SAVEPOINT " + savepoint);
      return done;
    }
    return Mapped(transaction_->Run("RELEASE SAVEPOINT " + savepoint));
  }

  // A table's change commits the transaction around it; the rest of the transaction runs in a
  // new one.
  Status Restart() const {
    if (transaction_ == nullptr) return {};
    restarted_ = true;
    return Mapped(transaction_->Run("START TRANSACTION"));
  }

  std::shared_ptr<Server> server_;
  Session* transaction_ = nullptr;
  mutable int depth_ = 0;
  mutable bool restarted_ = false;
};

std::string ZoneOffset(const Time& time) {
  const int offset = time.Offset();
  const int minutes = std::abs(offset) / 60;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace

Result<std::optional<MysqlServer>> MysqlServer::FromEnvironment() {
  MysqlServer server{.host = GetEnvironment("MYSQL_HOST")};
  if (server.host.empty()) return std::optional<MysqlServer>();
  const std::pair<std::string_view, std::string*> required[] = {
      {"MYSQL_USER", &server.user},
      {"MYSQL_PASSWORD", &server.password},
      {"MYSQL_DATABASE", &server.database}};
  for (const auto& [name, value] : required) {
    const std::optional<std::string> found = FindEnvironment(name);
    if (!found) return Errorf("env. var. {} is missing", name);
    *value = *found;
  }
  server.port = GetEnvironment("MYSQL_PORT");
  if (server.port.empty()) server.port = kDefaultPort;
  server.sensor_database = GetEnvironment("MYSQL_SENSOR_DATABASE");
  return std::make_optional(std::move(server));
}

std::string MysqlServer::ConnectionText(std::string_view name, bool with_password) const {
  return fmt::format("{}:{}@tcp({}:{})/{}?{}", user, with_password ? password : "", host, port,
                     name, kConnectionOptions);
}

Result<mysql::Dsn> MysqlServer::DsnOf(std::string_view name) const {
  mysql::Dsn dsn;
  dsn.user = user;
  dsn.password = password;
  dsn.host = host;
  dsn.port = TRY(ParseInt<uint16_t>(port), "invalid MYSQL_PORT");
  dsn.database = name;
  return dsn;
}

Result<Database> OpenMysqlDatabase(mysql::Dsn dsn, const MysqlOptions& options) {
  const std::string database = dsn.database;
  dsn.parameters = {{"charset", "utf8mb4"},
                    {"parseTime", "True"},
                    {"loc", "Local"},
                    // Rows that an update matched, as SQLite counts them, and not only those that
                    // it changed.
                    {"clientFoundRows", "true"},
                    {"timeout", std::string(kConnectTimeout)},
                    {"readTimeout", std::string(kReadTimeout)},
                    {"writeTimeout", std::string(kReadTimeout)}};
  const sql::Connector link = TRY(mysql::NewConnector(std::move(dsn)));
  const int64_t lock_seconds =
      std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(options.lock_timeout).count());
  sql::Connector connect =
      [link, lock_seconds](const Context& context) -> Result<std::unique_ptr<sql::Connection>> {
    std::unique_ptr<sql::Connection> connection = TRY(link(context));
    // The zone of times as this process writes them, as it is while the connection lasts: the
    // idle time ends connections that would outlast a change of the offset by long.
    TRY(connection->Run(context,
                        fmt::format("SET sql_mode='{}',time_zone='{}',"
                                    "innodb_lock_wait_timeout={}",
                                    kSqlMode, ZoneOffset(Time::Now().Local()), lock_seconds)));
    return std::make_unique<Session>(std::move(connection));
  };

  auto shared = std::make_shared<Server>();
  shared->pool = std::make_shared<sql::Pool>(std::move(connect), options.limits);
  // Named after the database, so that transactions of other services on it follow these too.
  shared->lock_name = database.substr(0, kMostLockName);
  shared->lock_timeout = options.lock_timeout;
  {
    const sql::Pool::Lease lease = TRY(shared->pool->Acquire(Context().WithTimeout(30s)));
    Session& session = SessionOf(lease);
    for (const std::string_view collation : kCollations) {
      if (TRY(Number(session, "SELECT 1 FROM information_schema.collations WHERE collation_name=?",
                     MakeArguments(collation)))) {
        shared->collation = collation;
        break;
      }
    }
    if (shared->collation.empty()) return Error("the server has no binary collation of utf8mb4");
  }
  const std::shared_ptr<sql::Pool> pool = shared->pool;
  const Duration idle = options.idle_time;
  TRY(shared->tasks.Spawn([pool, idle](const Context& context) {
    RunEvery(context, Clock::System(), kSqlPoolSweep.Every(idle / 2),
             [&] { pool->CloseIdle(idle); });
  }));
  return Database(std::make_shared<const MysqlBackend>(std::move(shared)));
}

}  // namespace velmor::admin
