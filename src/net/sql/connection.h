// What every SQL database looks like from outside. The folders below hold a driver for each, and
// net/sql/pool.h is how connections are usually come by.
//
//   const sql::Pool::Lease connection = TRY(pool->Acquire(context));
//   const auto statement = TRY(connection->Prepare(context, "SELECT a FROM t WHERE b=?"));
//   TRY(statement->Query({.values = {7}}));
//   while (TRY(statement->Next())) Use(TRY(statement->Scan()));

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "value/value.h"

namespace velmor::sql {

// What a statement is run with. Values are always bound, never written into its text.
struct Arguments {
  List values;
  TextList names;  // One for each value, or none when the values go by position.
};

// Each is 0 when the database does not tell.
struct Changes {
  int64_t last_insert_id = 0;
  int64_t rows_affected = 0;
};

// It belongs to the context that it was prepared under, and must not outlive its connection.
class Statement {
 public:
  virtual ~Statement() = default;

  // Runs it to its end, dropping any rows. It may then be run again.
  virtual Result<Changes> Execute(const Arguments& arguments) = 0;

  // Starts it, and gives the names of its columns. Rows are fetched as they are asked for.
  virtual Result<TextList> Query(const Arguments& arguments) = 0;

  // Moves to the next row, the first included, and tells whether there is one.
  virtual Result<bool> Next() = 0;

  // The values of that row; NULL is null.
  virtual Result<List> Scan() = 0;
};

// For one thread, and one statement, at a time. Its waits end with the context.
class Connection {
 public:
  virtual ~Connection() = default;

  // `names` are those of the arguments to come; the text mentions them as "@name".
  virtual Result<std::unique_ptr<Statement>> Prepare(const Context& context, std::string_view text,
                                                     const TextList& names = {}) = 0;

  // Runs a text without arguments, dropping any rows.
  virtual Status Run(const Context& context, std::string_view text) = 0;

  virtual Status Begin(const Context& context) { return Run(context, "BEGIN TRANSACTION"); }

  // Whether it is still open, with nothing under way and outside any transaction. It never blocks.
  virtual bool IsReusable() = 0;

  // Servers work on for a client that has left. After a statement was given up half-way, this is
  // what another connection must run to stop it; otherwise it is empty.
  virtual std::string StopStatement() const { return {}; }
};

// Opens connections to one database. Any thread may call it.
using Connector = std::function<Result<std::unique_ptr<Connection>>(const Context& context)>;

// --- For drivers ---

inline constexpr ErrorKind kErrBadConnection{"driver: bad connection"};

// Reduces a value to what every database takes: null, a truth value, a signed integer, a double, a
// text, bytes or a time. A whole double, as JSON makes of every number, becomes an integer; lists
// and objects become JSON, and one that JSON cannot write (a NaN inside it) fails.
Result<Value> Scalar(const Value& value);

// Refuses a statement that a library would cut short at a NUL.
Status CheckText(std::string_view text);

// Whether a socket is open and nothing waits on it, such as a server's farewell.
bool IsQuiet(int socket);

}  // namespace velmor::sql
