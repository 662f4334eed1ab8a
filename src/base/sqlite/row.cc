/*
 * Reads single cells of SQLite's current row and converts times to and from their stored text. The
 * templates of RowReader call the ReadCell overloads here; the one for times goes through the one
 * for strings and then ParseStoredTime.
 */
#include "base/sqlite/row.h"

#include <sqlite3.h>

#include "base/time_layout.h"

namespace velmor::sqlite {
namespace {

// SQLite may return a null name, from which a string_view must not be built.
std::string_view OrEmpty(const char* text) { return text != nullptr ? text : ""; }

constexpr std::string_view kStoredTimeLayout = "2006-01-02 15:04:05.999999999-07:00";

}  // namespace

std::string FormatStoredTime(const Time& time) { return FormatTime(time, kStoredTimeLayout); }

Status CheckStorableTime(const Time& time) {
  constexpr int64_t kFirstYear = 0;
  constexpr int64_t kLastYear = 9999;
  // The year counts in the time's own zone: 23:30 UTC on 31 December 9999 is storable, but the
  // same moment at +09:00 falls in year 10000 and is refused.
  const int64_t year = time.Civil().year;
  if (year >= kFirstYear && year <= kLastYear) return {};
  return Errorf(kErrUnstorableTime, "{}: {}", kErrUnstorableTime.text,
                FormatTime(time, kStoredTimeLayout));
}

Result<Time> ParseStoredTime(std::string_view text) {
  Result<Time> time = ParseTime(kStoredTimeLayout, text);
  if (!time) time = ParseRfc3339(text);
  return time;
}

// NULL reads as an empty text, which does not parse and so gives the zero time as well.
void Row::ReadCell(int column, Time& value) const {
  std::string text;
  ReadCell(column, text);
  value = ParseStoredTime(text).value_or(Time());
}

int Row::ColumnCount() const { return sqlite3_column_count(statement_); }

std::string_view Row::ColumnName(int column) const {
  return OrEmpty(sqlite3_column_name(statement_, column));
}

ColumnType Row::Type(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kReal;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

void Row::ReadCell(int column, int64_t& value) const {
  value = sqlite3_column_int64(statement_, column);
}

void Row::ReadCell(int column, double& value) const {
  value = sqlite3_column_double(statement_, column);
}

void Row::ReadCell(int column, std::string& value) const {
  // Asking for a blob as a text would convert it in a database that is not in UTF-8.
  const void* bytes = Type(column) == ColumnType::kBlob ? sqlite3_column_blob(statement_, column)
                                                        : sqlite3_column_text(statement_, column);
  value.clear();
  if (bytes != nullptr) {
    // The size is asked for after the fetch, since fetching as text may convert the cell and
    // change its length. Using it keeps embedded NULs.
    value.assign(static_cast<const char*>(bytes), sqlite3_column_bytes(statement_, column));
  }
}

}  // namespace velmor::sqlite
