#include "services/admin/store/sqlite_database.h"

#include "base/sqlite/commit_group.h"

namespace velmor::admin {
namespace {

class SqliteDialect final : public SqlDialect {
 public:
  std::string Upsert(std::string_view keys, std::string_view assignments,
                     std::string_view only_if) const override {
    std::string clause = fmt::format("ON CONFLICT({}) DO UPDATE SET {}", keys, assignments);
    if (!only_if.empty()) clause += fmt::format(" WHERE {}", only_if);
    return clause;
  }

  std::string Inserted(std::string_view column) const override {
    return fmt::format("excluded.{}", column);
  }

  size_t RowsPerStatement() const override { return 1; }

  std::string IgnoreDuplicate(std::string_view /*column*/) const override {
    return "ON CONFLICT DO NOTHING";
  }

  std::string InsertionOrder(std::string_view table) const override {
    return fmt::format("{}.rowid", table);
  }

  std::string TimeBucket(std::string_view column, int64_t seconds) const override {
    return fmt::format("unixepoch({})/{}", column, seconds);
  }

  Zone TimeZone() const override { return Zone::Utc(); }

  // A text compared with a REAL becomes a number only when the whole of it is one, blanks before
  // and after aside, and a text that stays a text is greater than any number; so the two bounds
  // hold for numbers below the largest double alone, past which a number reads as an infinity. A
  // blank sorts below every character that a number starts with, and a number ends in a digit or
  // a point, both above any blank: two checks of single characters thus keep the blanks out,
  // where a pattern would read every text to its end.
  std::string NumberOf(std::string_view column) const override {
    return fmt::format(
        "CASE WHEN {0}>='+' AND {0}>CAST('-{1}' AS REAL) AND {0}<CAST('{1}' AS REAL) AND "
        "substr({0},-1)>='.' THEN CAST({0} AS REAL) END",
        column, kLargestDouble);
  }
};

const SqliteDialect kDialect;

class SqliteCells final : public RowCells {
 public:
  explicit SqliteCells(sqlite::Row row) : row_(row) {}

  int ColumnCount() const override { return row_.ColumnCount(); }
  std::string_view ColumnName(int column) const override { return row_.ColumnName(column); }
  ColumnType Type(int column) const override { return row_.Type(column); }
  void ReadCell(int column, int64_t& value) const override { row_.ReadCell(column, value); }
  void ReadCell(int column, double& value) const override { row_.ReadCell(column, value); }
  void ReadCell(int column, std::string& value) const override { row_.ReadCell(column, value); }
  void ReadCell(int column, Time& value) const override { row_.ReadCell(column, value); }

 private:
  sqlite::Row row_;
};

class SqliteRows final : public RowSource {
 public:
  // The cursor's row stands on its statement, which stays the same from row to row.
  explicit SqliteRows(sqlite::Cursor cursor)
      : cursor_(std::move(cursor)), cells_(cursor_.Current()) {}

  Result<bool> Next() override { return cursor_.Next(); }
  const RowCells& Cells() const override { return cells_; }

 private:
  sqlite::Cursor cursor_;
  SqliteCells cells_;
};

// A database, or a connection in one of its transactions.
class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(sqlite::Database database)
      : database_(std::move(database)), executor_(&*database_) {}
  explicit SqliteBackend(const sqlite::Connection& transaction) : executor_(&transaction) {}
  SqliteBackend(const SqliteBackend&) = delete;
  SqliteBackend& operator=(const SqliteBackend&) = delete;

  const SqlDialect& Dialect() const override { return kDialect; }

  Result<Changes> Execute(std::string_view sql, Arguments arguments) const override {
    return executor_->Execute(sql, arguments);
  }

  Result<Cursor> Query(std::string_view sql, Arguments arguments) const override {
    return Cursor(std::make_unique<SqliteRows>(TRY(executor_->Query(sql, arguments))));
  }

  Status Transact(const std::function<Status(Connection&)>& body) const override {
    return executor_->Transact(
        [&](sqlite::Connection& transaction) { return RunOn(transaction, body); });
  }

  Status TransactShared(const std::function<Status(Connection&)>& body) const override {
    // Within a transaction there is nobody to share the commit with.
    if (!database_) return Transact(body);
    return commits_.Run(*database_,
                        [&](sqlite::Connection& transaction) { return RunOn(transaction, body); });
  }

  Status EnsureTable(const TableDefinition& table) const override {
    return sqlite::EnsureTable(*executor_, table);
  }

  Result<bool> HasTable(std::string_view table) const override {
    return sqlite::HasTable(*executor_, table);
  }

  Result<bool> HasIndex(std::string_view table, std::string_view index) const override {
    return TRY(executor_->Find<int64_t>(
                   "SELECT 1 FROM sqlite_master WHERE type='index' AND tbl_name=? AND name=?",
                   table, index))
        .has_value();
  }

  void Close() const override {
    if (database_) database_->Close();
  }

 private:
  static Status RunOn(sqlite::Connection& transaction,
                      const std::function<Status(Connection&)>& body) {
    const SqliteBackend backend(transaction);
    // The connection lives no longer than the body, and the back end outlives it.
    Connection connection(std::shared_ptr<const Backend>(std::shared_ptr<void>(), &backend));
    return body(connection);
  }

  std::optional<sqlite::Database> database_;
  const sqlite::Executor* executor_;
  mutable sqlite::CommitGroup commits_;
};

}  // namespace

Result<Database> OpenSqliteDatabase(std::string_view path, sqlite::Options options) {
  return WrapSqliteDatabase(TRY(sqlite::Database::Open(path, std::move(options))));
}

Database WrapSqliteDatabase(sqlite::Database database) {
  return Database(std::make_shared<const SqliteBackend>(std::move(database)));
}

}  // namespace velmor::admin
