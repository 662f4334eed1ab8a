// The component specification document: what editors know of each kind and its properties. The
// engine never consults it; each executor applies its own defaults and checks.
//
// Every family keeps its part as "specification.yaml", in the shape of the records below. There a
// localized text may be a plain one, a default may be any scalar, and what is false, empty or the
// usual value is left out. Under "Unlisted" a part describes, in the same shape, the kinds that
// actions may name but editors are not offered: the document leaves them out, and the component
// reference describes them apart.

#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "automation/engine/contract/component.h"
#include "value/record.h"

namespace velmor::action {

struct LocalizedText {
  Status ReadFrom(const Input& input);

  std::string english;
  std::string japanese;

  static constexpr auto kFields = Fields(Field("Default", &LocalizedText::english),
                                         Field("ja", &LocalizedText::japanese).OmitEmpty());
};

// A value that the document always gives as text, numbers and truth values too.
struct ScalarText {
  Status ReadFrom(const Input& input);
  void WriteTo(Output& output) const;

  std::string text;
};

// The properties to show and to hide while a flag is set or a choice is taken.
struct Visibility {
  std::vector<std::string> visible;
  std::vector<std::string> hidden;

  static constexpr auto kFields =
      Fields(Field("Visible", &Visibility::visible), Field("Hidden", &Visibility::hidden));
};

struct ChoiceEntry {
  LocalizedText name;
  ScalarText value;
  std::optional<Visibility> visibility;

  static constexpr auto kFields =
      Fields(Field("Name", &ChoiceEntry::name), Field("Value", &ChoiceEntry::value),
             Field("Visibility", &ChoiceEntry::visibility).OmitEmpty());
};

struct PropertyEntry {
  // A "BaseProperty" entry is written with its first five members only.
  void WriteTo(Output& output) const;

  std::string id;
  LocalizedText name;
  LocalizedText description;
  std::string type = "String";  // Or "Int", "Bool", "Password" or "BaseProperty".
  std::vector<std::string> suggested_widgets;
  ScalarText default_value;  // For a "BaseProperty" entry, the category of its group.
  bool required = false;
  bool encrypt = false;
  bool hidden = false;
  std::vector<ChoiceEntry> choices;
  bool choices_editable = false;
  std::optional<Visibility> visibility;

  static constexpr auto kFields = Fields(
      Field("Id", &PropertyEntry::id), Field("Name", &PropertyEntry::name),
      Field("Description", &PropertyEntry::description), Field("UIType", &PropertyEntry::type),
      Field("UISuggestedWidget", &PropertyEntry::suggested_widgets).OmitEmpty(),
      Field("Default", &PropertyEntry::default_value), Field("Required", &PropertyEntry::required),
      Field("Encrypt", &PropertyEntry::encrypt), Field("Hidden", &PropertyEntry::hidden),
      Field("Enumeration", &PropertyEntry::choices).NullIfEmpty(),
      Field("EnumerationEditable", &PropertyEntry::choices_editable),
      Field("Visibility", &PropertyEntry::visibility).OmitEmpty());
};

struct ComponentEntry {
  std::string category;
  std::string kind;
  std::string name;
  LocalizedText description;
  LocalizedText summary;
  std::string icon = "generic";
  bool hidden = false;
  std::vector<PropertyEntry> properties;

  static constexpr auto kFields = Fields(
      Field("Category", &ComponentEntry::category), Field("Kind", &ComponentEntry::kind),
      Field("Name", &ComponentEntry::name), Field("Description", &ComponentEntry::description),
      Field("Summary", &ComponentEntry::summary), Field("Icon", &ComponentEntry::icon),
      Field("Hidden", &ComponentEntry::hidden), Field("Properties", &ComponentEntry::properties));
};

// Settings that components share through a stored set of base properties.
struct BasePropertyGroup {
  std::string category;
  LocalizedText name;
  LocalizedText description;
  std::vector<PropertyEntry> properties;

  static constexpr auto kFields = Fields(Field("Category", &BasePropertyGroup::category),
                                         Field("Name", &BasePropertyGroup::name),
                                         Field("Description", &BasePropertyGroup::description),
                                         Field("Properties", &BasePropertyGroup::properties));
};

struct SpecificationDocument {
  std::string version = "4.0";
  std::vector<ComponentEntry> components;
  std::vector<BasePropertyGroup> groups;

  static constexpr auto kFields = Fields(Field("Version", &SpecificationDocument::version),
                                         Field("Components", &SpecificationDocument::components),
                                         Field("BaseProperties", &SpecificationDocument::groups));
};

// Joins the families' parts, with the kinds in the order of the palette's categories.
Result<SpecificationDocument> ReadSpecification(std::span<const Family> families);

// That document as JSON.
Result<std::string> FullSpec(std::span<const Family> families);

// The entries of the kinds that the document leaves out, in the order of the families.
Result<std::vector<ComponentEntry>> ReadUnlistedKinds(std::span<const Family> families);

}  // namespace velmor::action
