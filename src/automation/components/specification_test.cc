#include "automation/components/specification.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "automation/components/registration.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::action {
namespace {

// The properties of a kind, with those of the groups that it names.
std::vector<PropertyEntry> AllProperties(const ComponentEntry& entry,
                                         const SpecificationDocument& document) {
  std::vector<PropertyEntry> properties = entry.properties;
  for (const PropertyEntry& property : entry.properties) {
    if (property.type != "BaseProperty") continue;
    const auto group = std::ranges::find(document.groups, property.default_value.text,
                                         &BasePropertyGroup::category);
    if (group == document.groups.end()) {
      ADD_FAILURE() << "no group " << property.default_value.text;
      continue;
    }
    properties.insert(properties.end(), group->properties.begin(), group->properties.end());
  }
  return properties;
}

TEST(SpecificationTest, AgreesWithTheRegistrationTable) {
  // Editors and stored actions know the first two under other names than the engine does; the
  // engine has no runner for the others.
  const std::set<std::string> without_executor = {
      "SQLiteQuery",    "SQLiteExec",       "GoogleDriveList", "OpenAICompletion",
      "OpenAITextEdit", "OpenAIEmbeddings", "OpenAIFiles"};
  // The groups of the editor's palette.
  const std::set<std::string> categories = {"System", "Service", "Network", "DB",
                                            "Text",   "Devices", "AI"};
  ManagerOptions options;
  ASSERT_OK(LoadPackage(options));
  const SpecificationDocument document = MUST(ReadSpecification(Families()));

  // The properties of a kind that runs, as its entry describes them.
  const auto check_properties = [&](const ComponentEntry& entry) {
    const ComponentKind& kind = *MUST(options.registry.Find(entry.kind));
    for (const PropertyEntry& property : AllProperties(entry, document)) {
      SCOPED_TRACE(property.id);
      EXPECT_FALSE(property.name.english.empty() || property.description.english.empty());
      EXPECT_TRUE(property.encrypt || property.type != "Password");
      EXPECT_EQ(property.encrypt, kind.IsEncryptedProperty(property.id));
    }
  };

  std::set<std::string> seen;
  for (const ComponentEntry& entry : document.components) {
    SCOPED_TRACE(entry.kind);
    EXPECT_TRUE(seen.insert(entry.kind).second);
    EXPECT_TRUE(categories.contains(entry.category)) << entry.category;
    EXPECT_FALSE(entry.name.empty() || entry.summary.english.empty() ||
                 entry.description.english.empty());
    if (!without_executor.contains(entry.kind)) check_properties(entry);
  }
  // Those that editors are not offered are described apart, in the same way, and none twice.
  std::set<std::string> unlisted;
  for (const ComponentEntry& entry : MUST(ReadUnlistedKinds(Families()))) {
    SCOPED_TRACE(entry.kind);
    EXPECT_FALSE(seen.contains(entry.kind));
    EXPECT_TRUE(unlisted.insert(entry.kind).second);
    EXPECT_TRUE(entry.category.empty()) << entry.category;
    EXPECT_FALSE(entry.name.empty() || entry.summary.english.empty() ||
                 entry.description.english.empty());
    check_properties(entry);
  }
  // The other way round: every registered kind is described, in one place or the other.
  for (const Family& family : Families()) {
    for (const ComponentKind& kind : family.kinds) {
      const std::string name(kind.name);
      EXPECT_TRUE(seen.contains(name) || unlisted.contains(name)) << name;
    }
  }
}

// The properties that the runners of these kinds read, each with its type, the default that an
// editor fills in, and whether it must be given, in the order in which editors show them. An
// entry that lacks one leaves the editor no way to set it.
TEST(SpecificationTest, EntriesDescribeEveryPropertyThatTheirRunnersRead) {
  const struct {
    std::string_view kind;
    std::vector<std::string> properties;  // "Id UIType Default", and " required".
  } kinds[] = {
      {"WriteToExcelLocal",
       {"Filename String  required", "SheetName String Sheet1", "WriteMode String ",
        "Append Bool false", "OutputHeader Bool false", "OutputKeys String ",
        "StartRow Int  required", "StartColumn String A"}},
  };
  const SpecificationDocument document = MUST(ReadSpecification(Families()));
  for (const auto& [kind, expected] : kinds) {
    const auto entry = std::ranges::find(document.components, kind, &ComponentEntry::kind);
    ASSERT_NE(entry, document.components.end()) << kind;
    std::vector<std::string> described;
    for (const PropertyEntry& property : entry->properties) {
      described.push_back(property.id + " " + property.type + " " + property.default_value.text +
                          (property.required ? " required" : ""));
    }
    EXPECT_EQ(described, expected) << kind;
  }
}

TEST(SpecificationTest, WritesEveryMemberThatEditorsExpect) {
  const Family family{.specification = R"(
Components:
- Kind: K
  Summary: {Default: Short, ja: 短い}
  Properties:
  - {Id: N, Name: Number, UIType: Int, Default: -1}
  - {Id: BaseProperty, UIType: BaseProperty, Default: Group}
)"};
  EXPECT_EQ(
      MUST(json::Compact(MUST(FullSpec({&family, 1})))),
      R"({"Version":"4.0","Components":[{"Category":"","Kind":"K","Name":"",)"
      R"("Description":{"Default":""},"Summary":{"Default":"Short","ja":"短い"},"Icon":"generic",)"
      R"("Hidden":false,"Properties":[{"Id":"N","Name":{"Default":"Number"},)"
      R"("Description":{"Default":""},"UIType":"Int","Default":"-1","Required":false,)"
      R"("Encrypt":false,"Hidden":false,"Enumeration":null,"EnumerationEditable":false},)"
      R"({"Id":"BaseProperty","Name":{"Default":""},"Description":{"Default":""},)"
      R"("UIType":"BaseProperty","Default":"Group"}]}],"BaseProperties":[]})");
}

}  // namespace
}  // namespace velmor::action
