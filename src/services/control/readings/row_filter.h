// The SQL that picks rows of the reading store by identifier and time. Every value is bound.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/database.h"
#include "platform/readings/row.h"
#include "services/control/readings/paging.h"

namespace velmor::control {

class RowFilter {
 public:
  explicit RowFilter(const Matching& matching);

  // Adds "Timestamp <comparison> time".
  void AddTimeBound(std::string_view comparison, const Time& time);

  Result<int64_t> Count(const sqlite::Connection& connection) const;

  // Up to `limit` rows in the order of their time stamps, after the first `offset`.
  Result<std::vector<readings::Row>> Select(const sqlite::Connection& connection, bool newest_first,
                                            int64_t limit, int64_t offset = 0) const;
  // The same rows, to be read one at a time.
  Result<sqlite::Cursor> Query(const sqlite::Connection& connection, bool newest_first,
                               int64_t limit, int64_t offset = 0) const;

  // For the log: "query = <condition>. params = [<values>]."
  std::string Describe() const;

 private:
  struct Term {
    std::string_view column;
    std::string test;  // With a placeholder for each value.
    std::vector<std::string> values;
  };

  void AddMatchList(std::string_view column, const std::vector<std::string>& ids);
  Result<std::string_view> ChooseIndex(const sqlite::Connection& connection) const;

  // With an `indexed_column`, SQLite is kept from using the index of any other.
  std::string Condition(std::string_view indexed_column = {}) const;
  sqlite::Arguments Arguments() const;

  std::vector<Term> terms_;
};

}  // namespace velmor::control
