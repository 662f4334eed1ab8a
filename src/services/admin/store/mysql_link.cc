/*
 * Runs the store's statements on a Session. Execute and Number take the same path: ToPositional
 * rewrites the markers and orders the values, the session hands out a prepared statement for the
 * new text, and Mapped turns the driver's errors into the store's. The session owns that statement
 * and may drop it when others are prepared, so the pointer is not kept past the call.
 */
#include "services/admin/store/mysql_link.h"

#include <algorithm>
#include <variant>

namespace velmor::admin::mysql_link {
namespace {

Value ToValue(const Argument& argument) {
  return std::visit(
      [](const auto& value) -> Value {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Value();
        } else if constexpr (std::is_same_v<T, SqlBlob>) {
          return Value(velmor::Blob{value.bytes});
        } else {
          return Value(value);
        }
      },
      argument.value);
}

}  // namespace

Error Mapped(const Error& error) {
  if (error.Is(mysql::kErrDuplicate)) return error.WithKind(kErrDuplicate);
  if (error.Is(mysql::kErrLockWait)) return error.WithKind(kErrBusy);
  return error;
}

Result<Positional> ToPositional(std::string_view sql, const Arguments& arguments) {
  Positional positional;
  positional.text.reserve(sql.size());
  size_t highest = 0;
  for (size_t at = 0; at < sql.size();) {
    const char c = sql[at];
    // Copies a quoted run whole, so a "?" within stays text. A doubled quote, as in 'it''s', reads
    // as two runs side by side; a run without an end goes to the end of the statement.
    if (c == '\'' || c == '"' || c == '`') {
      const size_t end = std::min(sql.find(c, at + 1), sql.size() - 1);
      positional.text.append(sql.substr(at, end - at + 1));
      at = end + 1;
      continue;
    }
    if (c != '?') {
      positional.text += c;
      ++at;
      continue;
    }
    size_t digits = at + 1;
    while (digits < sql.size() && IsDigit(sql[digits])) ++digits;
    size_t index = highest;
    if (digits > at + 1) {
      // "?0" wraps round to the largest size_t here, and so fails the check below.
      index = TRY(ParseInt<size_t>(sql.substr(at + 1, digits - at - 1))) - 1;
    }
    if (index >= arguments.size()) {
      return Errorf("sql: no argument for parameter {}", index + 1);
    }
    highest = std::max(highest, index + 1);
    positional.values.push_back(ToValue(arguments[index]));
    positional.text += '?';
    at = digits;
  }
  return positional;
}

Result<Changes> Execute(Session& session, std::string_view sql, const Arguments& arguments) {
  Positional positional = TRY(ToPositional(sql, arguments));
  sql::Statement* statement = TRY(Mapped(session.Statement(positional.text)));
  const sql::Changes changes =
      TRY(Mapped(statement->Execute({.values = std::move(positional.values)})));
  return Changes{.rows = changes.rows_affected, .last_row_id = changes.last_insert_id};
}

Result<std::optional<int64_t>> Number(Session& session, std::string_view sql,
                                      const Arguments& arguments) {
  Positional positional = TRY(ToPositional(sql, arguments));
  sql::Statement* statement = TRY(Mapped(session.Statement(positional.text)));
  TRY(Mapped(statement->Query({.values = std::move(positional.values)})));
  std::optional<int64_t> number;
  if (TRY(Mapped(statement->Next()))) {
    const List row = TRY(statement->Scan());
    if (!row.empty() && !row.front().IsNull()) {
      // Borrows the cells' conversions, so that flags, fractions and numbers sent as text count
      // too.
      ValueCells cells({""});
      cells.Set(row);
      cells.ReadCell(0, number.emplace());
    }
    // Reads to the end, since the statement stays prepared for later calls.
    while (TRY(Mapped(statement->Next()))) {
    }
  }
  return number;
}

}  // namespace velmor::admin::mysql_link
