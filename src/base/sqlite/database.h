// SQLite databases. Values are always bound, and prepared statements are cached by their text.
//
//   sqlite::Database database = TRY(sqlite::Database::Open(path));
//   TRY(database.Execute("INSERT INTO Brokers VALUES(?,?)", broker));
//   const auto brokers = TRY(database.All<Broker>("SELECT Id,Port FROM Brokers WHERE Port>?", 80));
//   TRY(database.Transact([&](sqlite::Connection& transaction) -> Status { ... }));

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "base/result.h"
#include "base/sqlite/row.h"

namespace velmor::sqlite {

inline constexpr ErrorKind kErrNoRows{"sql: no rows in result set"};  // Is also kErrNotFound.
inline constexpr ErrorKind kErrClosed{"sql: database is closed"};
inline constexpr ErrorKind kErrBusy{"database is locked"};
inline constexpr ErrorKind kErrDuplicate{"UNIQUE constraint failed"};  // Or a primary key.
inline constexpr ErrorKind kErrNoLog{"no write-ahead log to sync"};

inline constexpr int kCodeConstraintPrimaryKey = 1555;
inline constexpr int kCodeConstraintUnique = 2067;

// SQLite's extended result code behind `error`, or 0.
int ExtendedCode(const Error& error);

// A name as it may stand in a statement: in double quotes, with those inside doubled.
std::string QuoteName(std::string_view name);

// The change counter in the header of the database file at `file`, which every commit counts up
// while the file keeps a rollback journal; one read, without a lock. None for a file in a
// write-ahead log, whose commits leave it alone (a connection's data version sees those), or for
// one too short to have a header yet.
Result<std::optional<uint32_t>> ReadChangeCounter(const File& file);

struct Options {
  enum class Access { kCreate, kReadWrite, kReadOnly };

  Access access = Access::kCreate;
  // How long a statement waits for another connection's lock before it fails with kErrBusy.
  Duration busy_timeout = 5s;
  // Whether a path that begins with "file:" is a URI.
  bool allow_uri = false;
  // Whether a link at the database's name is refused (kErrOutsideFolder), for a database in a
  // folder that others write, where a link would have the database made or changed where it leads.
  // Links in the folders on the way are followed.
  bool refuse_link = false;
  // Run on every new connection: "PRAGMA foreign_keys=ON".
  std::string setup;
};

// Readers never block the writer, and what is committed survives a power cut.
inline constexpr std::string_view kDurableWriteAheadLog =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL";

// As kDurableWriteAheadLog, except that a commit is synced only by Connection::SyncLog(). Other
// connections see it at once, before it would survive a power cut; a writer must sync before it
// tells anybody that its data is stored.
inline constexpr std::string_view kLaterSyncedWriteAheadLog =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL";

struct Changes {
  int64_t rows = 0;         // Inserted, updated or deleted by the last statement.
  int64_t last_row_id = 0;  // Of the connection's latest insert.
};

class Connection;
class Pool;
class Session;
class Statement;

// The rows of a query. It holds a connection for its life, and a read lock until its last row.
class Cursor {
 public:
  Cursor(std::shared_ptr<Session> session, std::unique_ptr<Statement> statement);
  Cursor(Cursor&& other) noexcept;
  ~Cursor();

  // Moves to the next row, the first included, and tells whether there is one.
  Result<bool> Next();

  // The names of the columns are known even before the first row.
  Row Current() const;

 private:
  std::shared_ptr<Session> session_;
  std::unique_ptr<Statement> statement_;
};

// The reads that follow from the queries of `Executor`, whose Query(sql, values...) gives a cursor
// with Next() and Current().Get<T>(). `T` is as for RowReader::Get().
template <typename Executor>
class QueryReads {
 public:
  template <typename T, typename... Values>
  Result<std::vector<T>> All(std::string_view sql, const Values&... values) const {
    auto cursor = TRY(Self().Query(sql, values...));
    std::vector<T> rows;
    while (TRY(cursor.Next())) rows.push_back(cursor.Current().template Get<T>());
    return rows;
  }

  // The first row, if there is one.
  template <typename T, typename... Values>
  Result<std::optional<T>> Find(std::string_view sql, const Values&... values) const {
    auto cursor = TRY(Self().Query(sql, values...));
    if (!TRY(cursor.Next())) return std::optional<T>();
    return std::make_optional(cursor.Current().template Get<T>());
  }

  // The first row. Fails with kErrNoRows.
  template <typename T, typename... Values>
  Result<T> One(std::string_view sql, const Values&... values) const {
    std::optional<T> row = TRY(Find<T>(sql, values...));
    if (!row) return Error(kErrNoRows).WithKind(kErrNotFound);
    return std::move(*row);
  }

 private:
  const Executor& Self() const { return static_cast<const Executor&>(*this); }
};

// Runs `body(Connection&)`, which returns a Result, through `run`, which takes a body that
// returns a Status, and gives the body's result, or the error of `run`.
template <typename Connection, typename Body, typename Run>
auto RunForResult(const Run& run, Body& body) {
  std::optional<std::invoke_result_t<Body&, Connection&>> outcome;
  const Status finished = run([&](Connection& transaction) -> Status {
    outcome.emplace(body(transaction));
    return *outcome ? Status() : outcome->error();
  });
  if (!finished) outcome.emplace(finished.error());
  return std::move(*outcome);
}

// What a database and a single connection both can do. `sql` may hold several statements, which
// take their arguments in turn; a query gives the rows of the last. `T` is as for Row::Get().
class Executor : public QueryReads<Executor> {
 public:
  virtual ~Executor() = default;

  template <typename... Values>
  Result<Changes> Execute(std::string_view sql, const Values&... values) const {
    return ExecuteWith(sql, MakeArguments(values...));
  }

  template <typename... Values>
  Result<Cursor> Query(std::string_view sql, const Values&... values) const {
    return QueryWith(sql, MakeArguments(values...));
  }

  // Runs `body(Connection&)`, which returns a Result, in a transaction that holds the write lock
  // from its start. It is committed when the body succeeds, and rolled back when it fails or
  // throws. On a connection that is in a transaction already, only the body's part is undone.
  template <typename Body>
  auto Transact(Body body) const;

 protected:
  virtual Result<std::shared_ptr<Session>> GetSession() const = 0;

 private:
  Result<Changes> ExecuteWith(std::string_view sql, Arguments arguments) const;
  Result<Cursor> QueryWith(std::string_view sql, Arguments arguments) const;
  Status RunTransaction(const std::function<Status(Connection&)>& body) const;
};

// One connection, for one thread at a time. It goes back to its database, with any open transaction
// rolled back, when it and its cursors have ended.
class Connection : public Executor {
 public:
  explicit Connection(
      std::shared_ptr<Session> session,
      std::shared_ptr<std::atomic<bool>> log_in_doubt = std::make_shared<std::atomic<bool>>(false))
      : session_(std::move(session)), log_in_doubt_(std::move(log_in_doubt)) {}

  // Changes the context that interrupts this connection's statements.
  void SetContext(const Context& context);

  // Checks the first statement of `sql` without running it.
  Status Prepare(std::string_view sql) const;

  bool InTransaction() const;

  // Whether another file, or none, has taken the place of the one this connection reads and
  // writes. SQLite keeps reading the file it opened, and refuses to write to it once it is gone.
  bool HasMoved() const;

  // Makes all that has been committed to the write-ahead log so far survive a power cut, as a
  // commit under kDurableWriteAheadLog does. Fails with kErrNoLog when this connection has no log
  // open, which is the case until it has read or written through one, and for a rollback journal.
  // Once a sync has failed, on any connection of the database, no sync succeeds until the whole log
  // has been copied into the database file and emptied.
  Status SyncLog() const;

 private:
  Result<std::shared_ptr<Session>> GetSession() const override { return session_; }

  std::shared_ptr<Session> session_;
  // Shared by the connections of one database.
  std::shared_ptr<std::atomic<bool>> log_in_doubt_;
};

// A file and a pool of connections to it, which grows with demand. Copies share the pool, and all
// methods may be called from any thread.
class Database : public Executor {
 public:
  static Result<Database> Open(std::string_view path, Options options = {});

  // A connection whose statements, and waits for locks, fail as soon as `context` ends.
  Result<Connection> Connect(const Context& context) const;

  // Waits for the connections in use, closes all and runs `work`, which may copy or replace the
  // file. Whoever comes meanwhile waits, for the busy time-out at most, and then opens it afresh.
  Status WhileClosed(const Context& context, const std::function<Status()>& work) const;

  // Makes all later use fail with kErrClosed. Connections in use close as they come back.
  void Close() const;

 private:
  explicit Database(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  Result<std::shared_ptr<Session>> GetSession() const override;

  std::shared_ptr<Pool> pool_;
};

template <typename Body>
auto Executor::Transact(Body body) const {
  return RunForResult<Connection>(
      [this](const std::function<Status(Connection&)>& run) { return RunTransaction(run); }, body);
}

}  // namespace velmor::sqlite
