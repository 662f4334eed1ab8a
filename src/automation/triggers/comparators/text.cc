// The comparators "string" and "binary".

#include "base/text.h"

#include "automation/triggers/comparators/kinds.h"
#include "automation/triggers/comparators/members.h"
#include "base/pattern.h"
#include "base/utf8.h"

namespace velmor::triggers {
namespace {

using readings::DataType;

// Each is also known with "Not" before its name, with "IgnoreCase" after it, and with both.
struct Relation {
  std::string_view name;
  // Receives data and value already in lower case when case is ignored, and knows nothing of
  // negation.
  bool (*holds)(std::string_view data, std::string_view value);
};

constexpr Relation kRelations[] = {
    {"Equal", [](std::string_view data, std::string_view value) { return data == value; }},
    {"Contain", Contains},
    {"StartsWith",
     [](std::string_view data, std::string_view value) { return data.starts_with(value); }},
    {"EndsWith",
     [](std::string_view data, std::string_view value) { return data.ends_with(value); }},
};

constexpr std::string_view kNegation = "Not";
constexpr std::string_view kIgnoreCase = "IgnoreCase";

// The pattern is compiled once, while the trigger is parsed, so a bad expression fails there and
// not at each reading.
Result<Comparator> ParseSearch(const Value& parameters) {
  const std::string value = TRY(RequiredText(parameters, "Value"));
  const Pattern pattern = TRY(Pattern::Compile(value), "invalid regexp");
  return Comparator([pattern](const Subject& subject) -> Result<bool> {
    const std::string& text = *subject.reading.data.IfText();
    // Text that fails this check makes the comparison an error, which is different from a plain
    // "no match".
    TRY(pattern.CheckSearchable(text), "string");
    return pattern.Matches(text);
  });
}

Result<Comparator> ParseComparison(const Value& parameters) {
  const std::string type = TRY(RequiredText(parameters, "Type"));
  if (type == "RegExp") return ParseSearch(parameters);

  // "NotContainIgnoreCase" loses "Not", then "IgnoreCase", and is found as "Contain".
  const Relation* relation =
      FindNamed(kRelations, TrimSuffix(TrimPrefix(type, kNegation), kIgnoreCase));
  // Gets the full type, not the trimmed one, so "NotAny" is refused and does not pass as "Any".
  if (relation == nullptr) return ParseCommonType(parameters, type, "string");

  const bool negated = type.starts_with(kNegation);
  const bool ignore_case = type.ends_with(kIgnoreCase);
  std::string value = TRY(RequiredText(parameters, "Value"));
  // The value is lowered once here and the data at each comparison. Both must go through the same
  // function, or equal texts could differ.
  if (ignore_case) value = utf8::ToLower(value);

  return Comparator([relation, negated, ignore_case, value](const Subject& subject) {
    const std::string& data = *subject.reading.data.IfText();
    const bool holds =
        ignore_case ? relation->holds(utf8::ToLower(data), value) : relation->holds(data, value);
    // Flips the result when negated: "NotEqual" with the value "a" and the data "b" has holds
    // false and negated true, so it is met.
    return holds != negated;
  });
}

}  // namespace

Result<Comparator> ParseStringComparator(const Value& parameters) {
  return ForDataType(DataType::kString, "string", TRY(ParseComparison(parameters)));
}

// Has no relations of its own, so "Any" and "Expr" are the types it takes.
Result<Comparator> ParseBinaryComparator(const Value& parameters) {
  const std::string type = TRY(RequiredText(parameters, "Type"));
  return ForDataType(DataType::kBinary, "binary", TRY(ParseCommonType(parameters, type, "binary")));
}

}  // namespace velmor::triggers
