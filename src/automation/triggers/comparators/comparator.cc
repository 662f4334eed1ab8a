/*
 * Picks the parser for a kind from a table and holds the pieces that parsers share.
 * NewComparator() finds the row, takes the member of the same name and passes it on.
 * ParseCommonType() covers the types that do not depend on the kind of data, and ForDataType()
 * wraps a finished comparator in a check of the reading's data type.
 */
#include "automation/triggers/comparators/comparator.h"

#include "automation/triggers/comparators/kinds.h"
#include "automation/triggers/comparators/members.h"
#include "base/text.h"

namespace velmor::triggers {
namespace {

struct Kind {
  std::string_view name;
  Result<Comparator> (*parse)(const Value& parameters);
};

// The name serves both to find the row and as the key of the parameters, so "IVAR" has to be in
// capitals in both places.
constexpr Kind kKinds[] = {
    {"int", ParseIntComparator},       {"double", ParseDoubleComparator},
    {"string", ParseStringComparator}, {"json", ParseJsonComparator},
    {"binary", ParseBinaryComparator}, {"ipro", ParseIproComparator},
    {"IVAR", ParseIvarComparator},
};

}  // namespace

Result<Comparator> NewComparator(std::string_view kind, const Value& holder) {
  const Kind* found = FindNamed(kKinds, kind);
  if (found == nullptr) return Errorf("unknown comparator: {}", Quote(kind));

  const Value& parameters = holder[kind];
  if (!parameters.IsObject()) return Errorf("no comparator parameter: {}", Quote(kind));
  return TRY(found->parse(parameters), "failed to parse");
}

Object ReadingValues(const readings::Reading& reading) {
  const readings::Origin& origin = reading.origin;
  return {{"AreaId", origin.area_id},
          {"LayerId", origin.layer_id},
          {"KindId", origin.kind_id},
          {"VirtualDeviceId", origin.virtual_device_id},
          {"PhysicalDeviceId", origin.physical_device_id},
          {"Timestamp", reading.timestamp},
          {"DataId", reading.data_id},
          {"Data", reading.data}};
}

Result<bool> AcceptAny(const Subject& /*subject*/) { return true; }

Result<Comparator> ParseCommonType(const Value& parameters, std::string_view type,
                                   std::string_view family) {
  if (type == kAny) return Comparator(AcceptAny);
  // Only an expression needs "Value"; "Any" is settled before it is looked for.
  if (type == kExpression) return CompileExpression(TRY(RequiredText(parameters, "Value")));
  return Errorf("invalid Type for {}: {}", family, type);
}

Comparator ForDataType(readings::DataType type, std::string_view label, Comparator comparator) {
  // The closure keeps the label as a view, so its text must outlive the comparator, as a literal
  // does.
  return [type, label, comparator = std::move(comparator)](const Subject& subject) -> Result<bool> {
    const readings::Reading& reading = subject.reading;
    // Checked before the inner comparator runs, which may therefore rely on the data type.
    if (reading.data_type == type) return comparator(subject);
    return Errorf("{}: invalid data type: {}, {}", label, reading.data.TypeName(), reading.data);
  };
}

}  // namespace velmor::triggers
