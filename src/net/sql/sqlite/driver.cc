/*
 * Adapts SQLite connections to the general connection and statement interfaces. A connector opens
 * the database and wraps a new connection; a statement keeps its own text but only a reference to
 * that connection, so it must not outlive it. Query() stores a cursor in the statement, and Next()
 * and Scan() then work on that cursor, so they need a Query() that succeeded. Statements take no
 * context of their own: they run under the one last set on the connection.
 */
#include "net/sql/sqlite/driver.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/sqlite/database.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/query.h"
#include "value/convert.h"

namespace velmor::sqlite {
namespace {

// A form that SQLite's date functions read.
constexpr std::string_view kTimeLayout = "2006-01-02 15:04:05.999999999-07:00";

constexpr std::string_view kPragmas[] = {"foreign_keys", "journal_mode", "synchronous"};

Argument ToArgument(const Value& scalar) {
  if (scalar.IsNull()) return std::nullopt;
  if (scalar.IsBool() || scalar.IsInteger()) return val::Int64(scalar);
  if (const double* number = scalar.IfDouble()) return *number;
  if (const std::string* bytes = scalar.IfBytes()) return Blob{*bytes};
  if (const Time* time = scalar.IfTime()) return FormatTime(*time, kTimeLayout);
  return val::String(scalar);
}

Result<Arguments> ToArguments(const sql::Arguments& arguments) {
  Arguments converted;
  for (const Value& value : arguments.values)
    converted.push_back(ToArgument(TRY(sql::Scalar(value))));
  // Names go to the leading arguments by position: two values with one name leave the second
  // unnamed. There must not be more names than values, as the index is not checked.
  for (size_t index = 0; index < arguments.names.size(); ++index) {
    converted[index].name = arguments.names[index];
  }
  return converted;
}

Value ColumnText(const Row& row, int column) {
  if (row.Type(column) == ColumnType::kNull) return nullptr;
  // SQLite's own text of a real number has too few digits to give it back.
  if (row.Type(column) == ColumnType::kReal) return FormatFloatPlain(row.Get<double>(column));
  return row.Get<std::string>(column);
}

class FileStatement : public sql::Statement {
 public:
  FileStatement(Connection& connection, std::string_view text)
      : connection_(connection), text_(text) {}

  Result<sql::Changes> Execute(const sql::Arguments& arguments) override {
    const Changes changes = TRY(connection_.Execute(text_, TRY(ToArguments(arguments))));
    return sql::Changes{.last_insert_id = changes.last_row_id, .rows_affected = changes.rows};
  }

  Result<TextList> Query(const sql::Arguments& arguments) override {
    // The cursor must outlive this call for Next() and Scan(), and replaces that of an earlier
    // run. The column names are read before any step, so a result without rows has them too.
    const Row row =
        cursor_.emplace(TRY(connection_.Query(text_, TRY(ToArguments(arguments))))).Current();
    TextList names;
    for (int column = 0; column < row.ColumnCount(); ++column) {
      names.emplace_back(row.ColumnName(column));
    }
    return names;
  }

  Result<bool> Next() override { return cursor_->Next(); }

  Result<List> Scan() override {
    const Row row = cursor_->Current();
    List values;
    for (int column = 0; column < row.ColumnCount(); ++column) {
      values.push_back(ColumnText(row, column));
    }
    return values;
  }

 private:
  Connection& connection_;
  std::string text_;
  std::optional<Cursor> cursor_;
};

class FileConnection : public sql::Connection {
 public:
  explicit FileConnection(sqlite::Connection connection) : connection_(std::move(connection)) {}

  Result<std::unique_ptr<sql::Statement>> Prepare(const Context& context, std::string_view text,
                                                  const TextList& /*names*/) override {
    // This context also governs the later runs of the statement, until another Prepare() or Run()
    // on this connection replaces it.
    connection_.SetContext(context);
    // Only the outcome matters here: a text that SQLite rejects fails now rather than at its first
    // run, for which the statement passes the text again.
    TRY(connection_.Prepare(text));
    return std::make_unique<FileStatement>(connection_, text);
  }

  Status Run(const Context& context, std::string_view text) override {
    connection_.SetContext(context);
    TRY(connection_.Execute(text));
    return {};
  }

  // A transaction that read before it took the write lock could not wait for that.
  Status Begin(const Context& context) override { return Run(context, "BEGIN IMMEDIATE"); }

  // A file that was replaced, say by a new copy, is opened afresh rather than read as it was.
  bool IsReusable() override { return !connection_.InTransaction() && !connection_.HasMoved(); }

 private:
  sqlite::Connection connection_;
};

sql::Connector NewConnector(std::string path, Options options) {
  return [path = std::move(path), options = std::move(options)](
             const Context& context) -> Result<std::unique_ptr<sql::Connection>> {
    // Opening by path on each call, not once for the connector, lets a later connection find a
    // file that has taken the old one's place.
    const Database database = TRY(Database::Open(path, options));
    return std::make_unique<FileConnection>(TRY(database.Connect(context)));
  };
}

}  // namespace

sql::Connector NewFileConnector(std::string path) { return NewConnector(std::move(path), {}); }

Result<sql::Connector> NewDsnConnector(std::string_view dsn) {
  const Halves halves = Cut(dsn, "?");
  const net::Query query = TRY(net::Query::Parse(halves.after), "invalid DSN");

  Options options{.allow_uri = true};
  if (const std::optional<std::string> timeout = query.Find("_busy_timeout")) {
    options.busy_timeout = TRY(ParseInt<int>(*timeout), "invalid _busy_timeout") * 1ms;
  }
  for (const std::string_view pragma : kPragmas) {
    const std::string value = query.Get(fmt::format("_{}", pragma));
    if (value.empty()) continue;
    if (!std::ranges::all_of(value, IsAsciiAlphanumeric)) return Errorf("invalid _{}", pragma);
    options.setup += fmt::format("PRAGMA {}={};", pragma, value);
  }
  // A URI is passed on whole, since SQLite reads options such as "mode" from its query and ignores
  // names it does not know. A plain path must lose its query, which would otherwise count as part
  // of the file's name.
  return NewConnector(std::string(dsn.starts_with("file:") ? dsn : halves.before), options);
}

}  // namespace velmor::sqlite
