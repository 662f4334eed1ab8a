/*
 * Turns the YAML text that each family carries into one sorted document, and that document into
 * JSON. Every reading goes through ReadPart, which parses afresh, so nothing is kept between calls
 * and one bad part fails the whole call. The ReadFrom and WriteTo methods let the YAML be looser
 * than the JSON that comes out.
 */
#include "automation/components/specification.h"

#include <algorithm>

#include "value/convert.h"
#include "value/json.h"
#include "value/yaml.h"

namespace velmor::action {
namespace {

// The order matters: a category's position here is its sort key in ReadSpecification.
constexpr std::string_view kPalette[] = {"System", "Service", "Network", "DB",
                                         "Text",   "Devices", "AI"};

// Its kFields hides the longer list of PropertyEntry, so WriteFields stops after these five
// members.
struct BasePropertyReference : PropertyEntry {
  static constexpr auto kFields = Fields(
      Field("Id", &PropertyEntry::id), Field("Name", &PropertyEntry::name),
      Field("Description", &PropertyEntry::description), Field("UIType", &PropertyEntry::type),
      Field("Default", &PropertyEntry::default_value));
};

// What one family's file holds.
struct SpecificationPart {
  std::vector<ComponentEntry> components;
  std::vector<BasePropertyGroup> groups;
  std::vector<ComponentEntry> unlisted;

  static constexpr auto kFields = Fields(Field("Components", &SpecificationPart::components),
                                         Field("BaseProperties", &SpecificationPart::groups),
                                         Field("Unlisted", &SpecificationPart::unlisted));
};

Result<SpecificationPart> ReadPart(const Family& family) {
  if (family.specification.empty()) return Error("empty component spec");
  const Value parsed = TRY(yaml::Parse(family.specification), "invalid component spec");
  // An unknown key is an error, so a misspelled one cannot silently leave a member at its default.
  return TRY(FromValue<SpecificationPart>(parsed, {.refuse_unknown = true}),
             "invalid component spec");
}

}  // namespace

Status LocalizedText::ReadFrom(const Input& input) {
  // A plain text fills the English alone; anything else is read as a record with "Default" and
  // "ja".
  if (ReadAny(input, english)) return {};
  return ReadFields(input, *this);
}

Status ScalarText::ReadFrom(const Input& input) {
  Value scalar;
  TRY(ReadAny(input, scalar));
  // A YAML default of -1 becomes the text "-1", and is written as a JSON string.
  text = val::String(scalar);
  return {};
}

void ScalarText::WriteTo(Output& output) const { WriteAny(output, text); }

void PropertyEntry::WriteTo(Output& output) const {
  if (type == "BaseProperty") {
    WriteFields(output, BasePropertyReference{*this});
  } else {
    WriteFields(output, *this);
  }
}

Result<SpecificationDocument> ReadSpecification(std::span<const Family> families) {
  SpecificationDocument whole;
  for (const Family& family : families) {
    SpecificationPart part = TRY(ReadPart(family));
    std::ranges::move(part.components, std::back_inserter(whole.components));
    std::ranges::move(part.groups, std::back_inserter(whole.groups));
  }
  // Stable, so kinds of one category stay in family order. "Text" gives position 4; a category
  // that is not in the palette gives the end, and sorts after "AI".
  std::ranges::stable_sort(whole.components, {}, [](const ComponentEntry& entry) {
    return std::ranges::find(kPalette, entry.category);
  });
  return whole;
}

Result<std::string> FullSpec(std::span<const Family> families) {
  return json::Encode(TRY(ReadSpecification(families)), {.indent = "  ", .escape_html = false});
}

Result<std::vector<ComponentEntry>> ReadUnlistedKinds(std::span<const Family> families) {
  std::vector<ComponentEntry> unlisted;
  for (const Family& family : families) {
    std::ranges::move(TRY(ReadPart(family)).unlisted, std::back_inserter(unlisted));
  }
  return unlisted;
}

}  // namespace velmor::action
