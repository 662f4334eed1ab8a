/*
 * Runs SQL for the query and change kinds of four databases. Both bodies get their pool from
 * OpenDatabase and turn payloads into arguments with PrepareSqlArguments. Query posts a payload
 * for each row as it is read. Exec hands its input to a Batcher, which pulls the records that
 * follow, runs the statement batch by batch and posts one payload per batch, all inside one
 * transaction that is committed once the input has ended without an error.
 */
#include "automation/components/sql/sql.h"

#include <algorithm>

#include "automation/components/sql/binder.h"
#include "base/embedded.h"
#include "base/text.h"

namespace velmor {
EmbeddedFiles SqlFiles();
}

namespace velmor::action {
namespace {

using sql::Dialect;

// Where the groups of a VALUES clause go.
constexpr std::string_view kGroupsMark = "$$$";
constexpr int64_t kDefaultBulkSize = 1000;

// An object gives named arguments and a list positional ones. Empty bytes, which is what an action
// starts with, give none.
sql::Arguments PrepareSqlArguments(const Value& data) {
  if (data.IsNull() || data == Value(Blob())) return {};
  if (data.IsList()) return {.values = data.Elements()};
  // Anything else, such as a number or non-empty bytes, becomes the one argument.
  if (!data.IsObject()) return {.values = List(1, data)};

  sql::Arguments arguments;
  for (const auto& [name, value] : data.Members()) {
    arguments.names.push_back(name);
    arguments.values.push_back(value);
  }
  return arguments;
}

// --- Queries ---

Status CheckColumnNames(const TextList& columns) {
  TextList unnamed;
  for (size_t index = 0; index < columns.size(); ++index) {
    if (columns[index].empty()) unnamed.push_back(std::to_string(index + 1));
  }
  if (unnamed.empty()) return {};
  return Errorf("there is no column name at column {}", Join(unnamed, ","));
}

Value RowObject(const TextList& columns, List values) {
  Object row;
  for (size_t index = 0; index < columns.size(); ++index) {
    // Of columns with the same name the last wins: `SELECT 0 a, 1 a` gives an object with `a` as
    // 1.
    row[columns[index]] = std::move(values[index]);
  }
  return row;
}

Outcome Query(Helper& helper, Payload& input, Dialect dialect) {
  const Context& context = helper.GetContext();
  const std::string text = TRY(helper.GetProperties().GetStringRequired("SQL"));
  const bool as_objects =
      EqualsIgnoreCase(helper.GetProperties().GetStringDefault("Output"), "object");
  const auto pool = TRY(OpenDatabase(helper, dialect), "failed to open connection");

  const sql::Arguments arguments = PrepareSqlArguments(input.GetPayload());
  // Held until the last row is posted. The statement is declared later and so goes first, while
  // its connection is still leased.
  const sql::Pool::Lease connection = TRY(pool->Acquire(context), "failed to query");
  const auto statement =
      TRY(connection->Prepare(context, text, arguments.names), "failed to query");
  const TextList columns = TRY(statement->Query(arguments), "failed to query");
  // Checked before a row is read, so that a missing name posts nothing.
  if (as_objects) TRY(CheckColumnNames(columns));

  for (int64_t index = 0;; ++index) {
    TRY(context.Check());
    if (!TRY(statement->Next(), "failed to Next")) return std::nullopt;

    List row = TRY(statement->Scan(), "failed to Scan");
    Payload output = NewPayload(as_objects ? RowObject(columns, std::move(row)) : std::move(row));
    output.variables.Set("RowIndex", index);
    TRY(helper.PostPayload(std::move(output), input), "failed to post payload");
  }
}

// --- Changes ---

struct ExecPlan {
  Dialect dialect;
  std::string text;
  bool has_groups = false;
  // Records per statement; stays 1 without BulkMode, even if the text has the mark.
  size_t batch_size = 1;
};

Result<ExecPlan> ReadExecPlan(const Properties& properties, Dialect dialect) {
  ExecPlan plan{dialect, TRY(properties.GetStringRequired("SQL"))};
  plan.has_groups = Contains(plan.text, kGroupsMark);
  if (!properties.GetBoolDefault("BulkMode", false)) return plan;

  if (!plan.has_groups) return Errorf("invalid SQL property. need to use {}", Quote(kGroupsMark));
  // At least 1, since a negative BulkSize would turn into a huge size_t.
  plan.batch_size = std::max<int64_t>(properties.GetIntDefault("BulkSize", kDefaultBulkSize), 1);
  return plan;
}

// Gathers records, and runs the statement for each batch of them.
class Batcher {
 public:
  // Keeps references, so all three must outlive the Batcher.
  Batcher(Helper& helper, sql::Connection& connection, const ExecPlan& plan)
      : helper_(helper), connection_(connection), plan_(plan) {}

  // Takes `record` and all that follow it in the component's input.
  Status Consume(Payload record) {
    while (true) {
      TRY(helper_.GetContext().Check());
      TRY(Add(record.GetPayload()));
      if (records_ == plan_.batch_size) TRY(Execute(record));

      // A failed pull is an error and not the end of the input, so Exec leaves without a commit.
      PulledPayload next = TRY(helper_.PullPayload(), "failed to pull payload");
      if (!next.payload) break;
      record = std::move(*next.payload);
    }
    // With five records and a batch size of 2 one record is left here; with four, none.
    if (records_ == 0) return {};

    statement_.reset();  // It has the groups of a full batch.
    return Execute(record);
  }

 private:
  Status Add(const Value& data) {
    // Groups are positional, so named values have no place in them, and null would give a group
    // without values.
    if (plan_.has_groups && (data.IsNull() || data.IsObject())) {
      return Error("invalid payload type");
    }
    sql::Arguments arguments = PrepareSqlArguments(data);
    if (plan_.has_groups && arguments.values.empty()) return Error("invalid payload");
    // The first record sets the count for the rest, as the prepared statement has a fixed number
    // of placeholders.
    if (!fields_) fields_ = arguments.values.size();
    if (arguments.values.size() != *fields_) return Error("invalid field count");

    // Replaced and not appended: with groups there are no names, and without groups a batch is a
    // single record.
    batch_.names = std::move(arguments.names);
    // Values lie in one flat list: the records [1,a] and [2,b] become 1, a, 2, b.
    std::ranges::move(arguments.values, std::back_inserter(batch_.values));
    ++records_;
    return {};
  }

  Status Execute(Payload& last_record) {
    if (!statement_) {
      const std::string groups = sql::BuildPlaceholders(plan_.dialect, *fields_, records_);
      const std::string text = ReplaceAll(plan_.text, kGroupsMark, groups);
      statement_ =
          TRY(connection_.Prepare(helper_.GetContext(), text, batch_.names), "failed to Prepare");
    }
    const sql::Changes changes = TRY(statement_->Execute(batch_), "failed to Exec");
    batch_.values.clear();
    records_ = 0;

    // The payload is the batch's last record, while RowsAffected counts for the whole batch.
    Payload output = NewPayload(last_record.GetPayload());
    output.variables.Set("LastInsertId", changes.last_insert_id);
    output.variables.Set("RowsAffected", changes.rows_affected);
    TRY(helper_.PostPayload(std::move(output), last_record), "failed to post payload");
    return {};
  }

  Helper& helper_;
  sql::Connection& connection_;
  const ExecPlan& plan_;
  std::unique_ptr<sql::Statement> statement_;
  std::optional<size_t> fields_;  // Of the first record, and so of all.
  sql::Arguments batch_;
  size_t records_ = 0;
};

Outcome Exec(Helper& helper, Payload& input, Dialect dialect) {
  const Context& context = helper.GetContext();
  const ExecPlan plan = TRY(ReadExecPlan(helper.GetProperties(), dialect));
  const auto pool = TRY(OpenDatabase(helper, dialect), "failed to open connection");

  sql::Transaction transaction = TRY(sql::Transaction::Begin(context, *pool), "failed to Begin");
  // Returns early on an error, before Commit, and what the earlier batches changed is rolled back
  // with the transaction.
  TRY(Batcher(helper, transaction.GetConnection(), plan).Consume(input));
  // A deferred constraint can fail as late as this. Verbatim passes such an error on without a
  // prefix.
  if (const Status committed = transaction.Commit(context); !committed) {
    return Verbatim(committed.error());
  }
  return std::nullopt;
}

// Body and dialect are template arguments, so the lambda captures nothing.
template <auto kBody, Dialect kDialect>
ComponentKind SqlKind(std::string_view name) {
  return {name,
          [](Helper& helper, Payload& input) { return kBody(helper, input, kDialect); },
          {"Password", "PrivateKey", "PrivateKeyPassword"}};
}

}  // namespace

// front() needs SqlFiles to give at least one file.
Family SqlFamily() {
  return {
      .kinds =
          {
              SqlKind<Exec, Dialect::kSqlServer>("MSSQLExec"),
              SqlKind<Query, Dialect::kSqlServer>("MSSQLQuery"),
              SqlKind<Exec, Dialect::kMysql>("MySQLExec"),
              SqlKind<Query, Dialect::kMysql>("MySQLQuery"),
              SqlKind<Exec, Dialect::kPostgres>("PgxExec"),
              SqlKind<Query, Dialect::kPostgres>("PgxQuery"),
              SqlKind<Exec, Dialect::kSqlite>("SQLite3Exec"),
              SqlKind<Query, Dialect::kSqlite>("SQLite3Query"),
          },
      .specification = SqlFiles().front().content,
  };
}

}  // namespace velmor::action
