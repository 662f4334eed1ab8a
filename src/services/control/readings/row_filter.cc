#include "services/control/readings/row_filter.h"

#include <algorithm>

#include "base/text.h"

namespace velmor::control {
namespace {

constexpr std::string_view kTimeColumn = "Timestamp";
constexpr std::string_view kIndexedIdColumns[] = {"VirtualDeviceId", "LayerId", "AreaId"};

// As many rows as can be fetched and sorted in a few milliseconds.
constexpr int64_t kFewRows = 1200;

// A unary plus changes no value, but hides the column from the choice of an index.
std::string Operand(std::string_view column, std::string_view indexed_column) {
  return fmt::format("{}{}", indexed_column.empty() || column == indexed_column ? "" : "+", column);
}

}  // namespace

RowFilter::RowFilter(const Matching& matching) {
  AddMatchList("VirtualDeviceId", matching.virtual_devices);
  AddMatchList("LayerId", matching.layers);
  AddMatchList("AreaId", matching.areas);
  AddMatchList("KindId", matching.data_kinds);
  AddMatchList("PhysicalDeviceId", matching.senders);
}

void RowFilter::AddMatchList(std::string_view column, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  terms_.push_back({column, fmt::format("IN (?{})", Repeat(",?", ids.size() - 1)), ids});
}

void RowFilter::AddTimeBound(std::string_view comparison, const Time& time) {
  terms_.push_back(
      {kTimeColumn, fmt::format("{} ?", comparison), {readings::FormatStoredBound(time)}});
}

Result<int64_t> RowFilter::Count(const sqlite::Connection& connection) const {
  return connection.One<int64_t>("SELECT count(*) FROM SensorData" + Condition(), Arguments());
}

Result<std::vector<readings::Row>> RowFilter::Select(const sqlite::Connection& connection,
                                                     bool newest_first, int64_t limit,
                                                     int64_t offset) const {
  sqlite::Cursor cursor = TRY(Query(connection, newest_first, limit, offset));
  std::vector<readings::Row> rows;
  while (TRY(cursor.Next())) rows.push_back(cursor.Current().Get<readings::Row>());
  return rows;
}

Result<sqlite::Cursor> RowFilter::Query(const sqlite::Connection& connection, bool newest_first,
                                        int64_t limit, int64_t offset) const {
  const std::string_view index = TRY(ChooseIndex(connection));
  const std::string statement = fmt::format(
      "SELECT {} FROM SensorData{} ORDER BY {} {} LIMIT ? OFFSET ?", readings::Row::kColumnNames,
      Condition(index), Operand(kTimeColumn, index), newest_first ? "DESC" : "ASC");
  return connection.Query(statement, Arguments(), limit, offset);
}

// No index has both an identifier and the time. Left to itself, SQLite takes the identifier's and
// sorts all its rows, which is right only when they are few. When they are many, walking the index
// of times fills a page sooner.
Result<std::string_view> RowFilter::ChooseIndex(const sqlite::Connection& connection) const {
  for (const Term& term : terms_) {
    if (std::ranges::count(kIndexedIdColumns, term.column) == 0) continue;

    const std::string probe =
        fmt::format("SELECT count(*) FROM (SELECT 1 FROM SensorData WHERE {} {} LIMIT ?)",
                    term.column, term.test);
    const sqlite::Arguments ids(term.values.begin(), term.values.end());
    if (TRY(connection.One<int64_t>(probe, ids, kFewRows)) < kFewRows) return term.column;
  }
  return kTimeColumn;
}

std::string RowFilter::Describe() const {
  std::vector<std::string> values;
  for (const Term& term : terms_) values.push_back(Join(term.values, " "));
  return fmt::format("query = {}. params = [{}].", Condition(), Join(values, " "));
}

std::string RowFilter::Condition(std::string_view indexed_column) const {
  std::string condition;
  for (const Term& term : terms_) {
    condition += fmt::format(" {} {} {}", condition.empty() ? "WHERE" : "AND",
                             Operand(term.column, indexed_column), term.test);
  }
  return condition;
}

sqlite::Arguments RowFilter::Arguments() const {
  sqlite::Arguments arguments;
  for (const Term& term : terms_) {
    arguments.insert(arguments.end(), term.values.begin(), term.values.end());
  }
  return arguments;
}

}  // namespace velmor::control
