// The comparator "json", whose type "JSONPath" applies other comparators to parts of the data.

#include <vector>

#include "automation/triggers/comparators/kinds.h"
#include "automation/triggers/comparators/members.h"
#include "value/expression/json_path.h"

namespace velmor::triggers {
namespace {

using expression::JsonPath;
using readings::DataType;

struct PathItem {
  JsonPath path;
  Comparator comparator;
};

Result<PathItem> ParseItem(const Value& item, size_t index) {
  const std::optional<std::string> path_text = OptionalText(item, "Path");
  if (!path_text) return Errorf("no Path at index {}", index);
  JsonPath path = TRY(JsonPath::Compile(*path_text), "invalid Path at index {}", index);

  std::string kind = val::String(item["Comparator"]);
  if (kind.empty()) return Errorf("no Comparator at index {}", index);
  // Every number in JSON is a float. Stored triggers keep such an item's parameters under "double".
  if (kind == "int") kind = "double";

  Comparator comparator = TRY(NewComparator(kind, item), "invalid Comparator at index {}", index);
  return PathItem{std::move(path), std::move(comparator)};
}

// Asks each item about a reading that has the item's part of the data in place of the whole.
Result<bool> MeetsAll(const std::vector<PathItem>& items, const Subject& subject) {
  readings::Reading part = subject.reading;
  for (const PathItem& item : items) {
    part.data = TRY(item.path.GetValue(subject.reading.data), "failed to jsonpath");

    const Result<DataType> type = readings::DataTypeOf(part.data);
    if (!type) return Errorf("cannot compare with {}, {}", part.data.TypeName(), part.data);
    part.data_type = *type;

    const Subject about_part{subject.context, subject.trigger_properties, part};
    if (!TRY(item.comparator(about_part), "failed to compare")) return false;
  }
  return true;
}

Result<Comparator> ParsePathItems(const Value& list) {
  if (!list.IsList()) return Error("no JSONPath");

  std::vector<PathItem> items;
  for (const Value& item : list.Elements()) items.push_back(TRY(ParseItem(item, items.size())));
  if (items.empty()) return Error("there is no items");

  return Comparator([items = std::move(items)](const Subject& subject) -> Result<bool> {
    return TRY(MeetsAll(items, subject), "JSONPath");
  });
}

}  // namespace

Result<Comparator> ParseJsonComparator(const Value& parameters) {
  const std::string type = TRY(RequiredText(parameters, "Type"));
  Comparator comparator = TRY(type == "JSONPath" ? ParsePathItems(parameters["JSONPath"])
                                                 : ParseCommonType(parameters, type, "json"));
  return ForDataType(DataType::kJson, "JSON", std::move(comparator));
}

}  // namespace velmor::triggers
