// The store's databases, whichever server holds them. Features write each statement once, and a
// back end runs it on its own database:
//
//   const Database primary = store.Primary();
//   TRY(primary.Execute("UPDATE vsses SET name=? WHERE id=?", name, id));
//   const auto hubs = TRY(primary.All<Vss>("SELECT " + ColumnList<Vss>() + " FROM vsses"));
//   TRY(primary.Transact([&](Connection& transaction) -> Status { ... }));
//
// Statements are in the SQL that SQLite and MySQL share: names quoted in double quotes (as
// QuoteName() and ColumnList() do), texts in single quotes, arguments always bound, as "?" or as
// "?N" for the N-th argument, and "LIMIT ? OFFSET ?" with kNoLimit for no limit. The few pieces
// that each database spells its own way come from the executor's Dialect(). Values and record
// columns are those of base/sqlite/row.h, which describe a row of any database; times are bound as
// times.
//
// A back end provides a Backend: statements run with bound arguments and rows read by cell
// (RowCells), transactions that nest as savepoints and may be shared, the SqlDialect, the schema
// (EnsureTable, HasTable, HasIndex) and Close. It maps its errors onto kErrBusy for a lock that was
// waited for in vain, kErrDuplicate for a unique key or primary key that is taken, and kErrClosed
// once it is closed; One() fails with kErrNoRows, which is also kErrNotFound.

#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sqlite/database.h"
#include "base/sqlite/schema.h"
#include "base/time.h"

namespace velmor::admin {

using sqlite::Argument;
using sqlite::Arguments;
using sqlite::Changes;
using sqlite::Column;
using sqlite::ColumnDefinition;
using sqlite::ColumnList;
using sqlite::ColumnsOf;
using sqlite::ColumnType;
using sqlite::IndexDefinition;
using sqlite::MakeArguments;
using sqlite::QuoteName;
using sqlite::TableDefinition;
using sqlite::UpdateMode;
using sqlite::schema::Placeholders;

// Bytes to be stored as a blob and not as a text; the service's own Blob is the JSON one.
using SqlBlob = sqlite::Blob;

using sqlite::kErrBusy;
using sqlite::kErrClosed;
using sqlite::kErrDuplicate;
using sqlite::kErrNoRows;

// For "LIMIT ?" when only an offset is wanted: every database takes it, and no table is as long.
inline constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// The largest double, in a form that every database reads back as the same number.
inline constexpr std::string_view kLargestDouble = "1.7976931348623157e308";

// The pieces of a statement that each database spells its own way.
class SqlDialect {
 public:
  virtual ~SqlDialect() = default;

  // What follows "INSERT INTO table(columns) VALUES(...)" so that a row whose `keys` are taken
  // updates the stored row with `assignments` instead ("a=" + Inserted("a")). A database may
  // leave the condition `only_if` out, so the assignments must change nothing where it is false;
  // it may name the stored row's columns as "table.column".
  virtual std::string Upsert(std::string_view keys, std::string_view assignments,
                             std::string_view only_if) const = 0;

  // The value that the insert before Upsert() would have written into `column`.
  virtual std::string Inserted(std::string_view column) const = 0;

  // How many rows an insert of many rows should give each statement: a server that costs a round
  // trip for each statement wants many, SQLite, which runs a statement prepared once faster than
  // any longer one, wants one.
  virtual size_t RowsPerStatement() const = 0;

  // What follows "INSERT INTO table(columns) VALUES(...)" so that a row whose keys are taken is
  // skipped, silently; `column` is one of the columns inserted. Only a taken key is passed over:
  // a value that its column cannot hold still fails the insert, and is never cut to fit. How many
  // rows a skipped row counts as differs from one database to another.
  virtual std::string IgnoreDuplicate(std::string_view column) const = 0;

  // What orders the rows of `table` as they were inserted, as in "ORDER BY " + InsertionOrder(t),
  // for a table whose key does not count up by itself; one whose key does is ordered by its key.
  virtual std::string InsertionOrder(std::string_view table) const = 0;

  // The whole number of the interval of `seconds` that the time in `column` falls into, counting
  // from the Unix epoch; `seconds` is above 0.
  virtual std::string TimeBucket(std::string_view column, int64_t seconds) const = 0;

  // The zone whose wall-clock readings the database keeps for times: a bound of a query over
  // stored times is kept within that zone's years 1 to 9999, past which it no longer compares.
  virtual Zone TimeZone() const = 0;

  // The number, as a double, that the text in `column` writes in decimal ("-1.5", "2e3", ".5"),
  // or NULL for any other text: "NaN", "+Inf", an empty text, blanks around a number, or one at
  // or past the largest double ("1e400"), which a database may take as that largest double.
  // Averages over it pass such texts over, where a database's own conversion would take them as 0
  // or as a number's first digits.
  virtual std::string NumberOf(std::string_view column) const = 0;
};

// The cells of the row that a cursor stands on, valid until it moves. Columns count from 0; a cell
// converts to the type asked for, and NULL reads as zero, empty or the zero time.
class RowCells {
 public:
  virtual ~RowCells() = default;

  virtual int ColumnCount() const = 0;
  virtual std::string_view ColumnName(int column) const = 0;
  virtual ColumnType Type(int column) const = 0;
  virtual void ReadCell(int column, int64_t& value) const = 0;
  virtual void ReadCell(int column, double& value) const = 0;
  virtual void ReadCell(int column, std::string& value) const = 0;
  virtual void ReadCell(int column, Time& value) const = 0;
};

// Reads values, optionals, tuples and records (see base/sqlite/row.h) from a row.
class Row : public sqlite::RowReader<Row> {
 public:
  explicit Row(const RowCells& cells) : cells_(&cells) {}

  int ColumnCount() const { return cells_->ColumnCount(); }
  std::string_view ColumnName(int column) const { return cells_->ColumnName(column); }
  ColumnType Type(int column) const { return cells_->Type(column); }

  template <typename T>
  void ReadCell(int column, T& value) const {
    cells_->ReadCell(column, value);
  }

 private:
  const RowCells* cells_;
};

// The rows of a query, as a back end fetches them.
class RowSource {
 public:
  virtual ~RowSource() = default;

  // Moves to the next row, the first included, and tells whether there is one.
  virtual Result<bool> Next() = 0;
  virtual const RowCells& Cells() const = 0;
};

// The rows of a query. It holds a connection for its life.
class Cursor {
 public:
  explicit Cursor(std::unique_ptr<RowSource> source) : source_(std::move(source)) {}

  Result<bool> Next() { return source_->Next(); }

  // The names of the columns are known even before the first row.
  Row Current() const { return Row(source_->Cells()); }

 private:
  std::unique_ptr<RowSource> source_;
};

class Connection;

// What a back end provides; see the top of this file. All methods but those of a transaction's
// own back end may be called from any thread.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual const SqlDialect& Dialect() const = 0;
  virtual Result<Changes> Execute(std::string_view sql, Arguments arguments) const = 0;
  virtual Result<Cursor> Query(std::string_view sql, Arguments arguments) const = 0;

  // Runs `body` in a transaction that holds the write lock from its start, commits it when the
  // body succeeds and rolls it back when it fails. Within a transaction, it undoes only the
  // body's part when that fails.
  virtual Status Transact(const std::function<Status(Connection&)>& body) const = 0;

  // As Transact(), except that the transaction may be shared with the bodies of other threads
  // that come meanwhile, each in a savepoint of its own, and committed once for all. It returns
  // once the body's part is committed; a failed body undoes only its own part, and a failed commit
  // fails every body.
  virtual Status TransactShared(const std::function<Status(Connection&)>& body) const = 0;

  // Makes the table, or adds the columns and indexes that it lacks; drops and changes nothing.
  virtual Status EnsureTable(const TableDefinition& table) const = 0;
  virtual Result<bool> HasTable(std::string_view table) const = 0;
  virtual Result<bool> HasIndex(std::string_view table, std::string_view index) const = 0;

  // Makes all later use fail with kErrClosed.
  virtual void Close() const = 0;
};

// What a database and a connection in a transaction both can do: also All(), Find() and One(),
// as sqlite::QueryReads has them.
class Executor : public sqlite::QueryReads<Executor> {
 public:
  explicit Executor(std::shared_ptr<const Backend> backend) : backend_(std::move(backend)) {}

  const SqlDialect& Dialect() const { return backend_->Dialect(); }

  template <typename... Values>
  Result<Changes> Execute(std::string_view sql, const Values&... values) const {
    return backend_->Execute(sql, MakeArguments(values...));
  }

  template <typename... Values>
  Result<Cursor> Query(std::string_view sql, const Values&... values) const {
    return backend_->Query(sql, MakeArguments(values...));
  }

  // Runs `body(Connection&)`, which returns a Result, as Backend::Transact() does.
  template <typename Body>
  auto Transact(Body body) const;

  // Runs `body(Connection&)`, which returns a Status, as Backend::TransactShared() does: for
  // frequent small writes whose commits would otherwise cost far more than their statements.
  Status TransactShared(const std::function<Status(Connection&)>& body) const {
    return backend_->TransactShared(body);
  }

  const Backend& GetBackend() const { return *backend_; }

 private:
  std::shared_ptr<const Backend> backend_;
};

// A connection in a transaction, for the thread that runs the transaction's body, and only while
// it runs.
class Connection : public Executor {
 public:
  using Executor::Executor;
};

// A database and its connections. Copies share them, and all methods may be called from any
// thread.
class Database : public Executor {
 public:
  using Executor::Executor;

  void Close() const { GetBackend().Close(); }
};

template <typename Body>
auto Executor::Transact(Body body) const {
  return sqlite::RunForResult<Connection>(
      [this](const std::function<Status(Connection&)>& run) { return backend_->Transact(run); },
      body);
}

// Inserts a record, leaving the column `generated`, when it holds zero, to the table.
template <typename Record>
Result<Changes> Insert(const Executor& database, std::string_view table, const Record& record,
                       std::string_view generated = {}) {
  return sqlite::Insert(database, table, record, generated);
}

// Writes a record over the rows whose `keys` columns equal the record's, and that meet `also`.
template <typename Record>
Result<Changes> Update(const Executor& database, std::string_view table, const Record& record,
                       std::initializer_list<std::string_view> keys, UpdateMode mode,
                       std::string_view also = {}) {
  return sqlite::Update(database, table, record, keys, mode, also);
}

inline Status EnsureTable(const Executor& database, const TableDefinition& table) {
  return database.GetBackend().EnsureTable(table);
}

inline Result<bool> HasTable(const Executor& database, std::string_view table) {
  return database.GetBackend().HasTable(table);
}

inline Result<bool> HasIndex(const Executor& database, std::string_view table,
                             std::string_view index) {
  return database.GetBackend().HasIndex(table, index);
}

}  // namespace velmor::admin
