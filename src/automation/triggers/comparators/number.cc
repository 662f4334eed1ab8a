// The comparators "int" and "double".

#include <cstdint>
#include <type_traits>

#include "automation/triggers/comparators/kinds.h"
#include "automation/triggers/comparators/members.h"

namespace velmor::triggers {
namespace {

using readings::DataType;

// Stands apart from kRelations because it takes two bounds, and a relation takes one.
constexpr std::string_view kBetween = "Between";

template <typename Number>
struct Relation {
  std::string_view name;
  // The reading's number is the left operand: "GreaterThan" with the value 5 is met by 6 and not
  // by 5.
  bool (*holds)(Number data, Number value);
};

template <typename Number>
constexpr Relation<Number> kRelations[] = {
    {"Equal", [](Number data, Number value) { return data == value; }},
    {"NotEqual", [](Number data, Number value) { return data != value; }},
    {"GreaterThan", [](Number data, Number value) { return data > value; }},
    {"LessThan", [](Number data, Number value) { return data < value; }},
    {"GreaterThanEqual", [](Number data, Number value) { return data >= value; }},
    {"LessThanEqual", [](Number data, Number value) { return data <= value; }},
};

template <typename Number>
constexpr DataType kTypeOf = std::is_integral_v<Number> ? DataType::kInt : DataType::kDouble;

// `data` is of the type that goes with Number.
template <typename Number>
Number NumberIn(const Value& data) {
  // The pointer is not checked here. Readings have passed the type check of ForDataType before
  // they come here, and bounds were parsed as kTypeOf<Number>.
  if constexpr (std::is_integral_v<Number>) {
    return *data.IfInt();
  } else {
    return *data.IfDouble();
  }
}

// A bound is read exactly as the data of a reading is.
template <typename Number>
Result<Number> ParseBound(const Value& parameters, std::string_view key) {
  const std::string text = TRY(RequiredText(parameters, key));
  return NumberIn<Number>(TRY(readings::DataFromString(text, kTypeOf<Number>), "invalid {}", key));
}

template <typename Number>
Result<Comparator> ParseComparison(const Value& parameters) {
  const std::string type = TRY(RequiredText(parameters, "Type"));
  const Relation<Number>* relation = FindNamed(kRelations<Number>, type);
  // This comes before "Value" is read, so that "Any" can do without one.
  if (relation == nullptr && type != kBetween) return ParseCommonType(parameters, type, "number");

  const Number value = TRY(ParseBound<Number>(parameters, "Value"));
  if (relation != nullptr) {
    // Capturing the pointer is sound because kRelations has static storage and outlives every
    // comparator.
    return Comparator([relation, value](const Subject& subject) {
      return relation->holds(NumberIn<Number>(subject.reading.data), value);
    });
  }

  // "AddValue" is the upper bound itself, not a distance from "Value". The range is half-open:
  // with 10 and 20, the data 10 and 19 meet it and 20 does not. If the end is not above the start,
  // parsing still succeeds but no number meets the comparison.
  const Number end = TRY(ParseBound<Number>(parameters, "AddValue"));
  return Comparator([value, end](const Subject& subject) {
    const auto data = NumberIn<Number>(subject.reading.data);
    return value <= data && data < end;
  });
}

}  // namespace

Result<Comparator> ParseIntComparator(const Value& parameters) {
  return ForDataType(DataType::kInt, "int", TRY(ParseComparison<int64_t>(parameters)));
}

Result<Comparator> ParseDoubleComparator(const Value& parameters) {
  return ForDataType(DataType::kDouble, "double", TRY(ParseComparison<double>(parameters)));
}

}  // namespace velmor::triggers
