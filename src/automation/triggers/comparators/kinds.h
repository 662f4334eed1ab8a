// The parser of each kind of comparator, and the pieces that they are built from.

#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "automation/triggers/comparators/comparator.h"

namespace velmor::triggers {

Result<Comparator> ParseIntComparator(const Value& parameters);
Result<Comparator> ParseDoubleComparator(const Value& parameters);
Result<Comparator> ParseStringComparator(const Value& parameters);
Result<Comparator> ParseJsonComparator(const Value& parameters);
Result<Comparator> ParseBinaryComparator(const Value& parameters);
Result<Comparator> ParseIproComparator(const Value& parameters);
Result<Comparator> ParseIvarComparator(const Value& parameters);

// The two types of comparison that every data type has.
inline constexpr std::string_view kAny = "Any";
inline constexpr std::string_view kExpression = "Expr";

// Is met by every reading.
Result<bool> AcceptAny(const Subject& subject);

// Is met when the expression is true.
Result<Comparator> CompileExpression(std::string_view text);

// The comparator for the type "Any", or for "Expr" with its "Value". Any other type is refused as
// an invalid one for `family`.
Result<Comparator> ParseCommonType(const Value& parameters, std::string_view type,
                                   std::string_view family);

// The row of `table` whose `name` is the one given, or null.
template <typename Table>
auto FindNamed(const Table& table, std::string_view name) -> decltype(&*std::begin(table)) {
  const auto found = std::ranges::find(table, name, [](const auto& row) { return row.name; });
  return found != std::end(table) ? &*found : nullptr;
}

// `comparator` behind a check of the reading's data type, whose failure begins with `label`.
// `label` must outlive the result.
Comparator ForDataType(readings::DataType type, std::string_view label, Comparator comparator);

}  // namespace velmor::triggers
