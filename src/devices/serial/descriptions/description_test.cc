#include "devices/serial/descriptions/description.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::serial {
namespace {

TEST(DescriptionTest, FindsFilesOfAnyCaseInWalkOrder) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolder(folder.Path("a.sdd")));
  for (const char* name : {"b.sdd", "C.SDD", "c.sdd.bak", "a.sdd/d.Sdd"}) {
    ASSERT_OK(WriteFile(folder.Path(name), R"({"Name": "found"})"));
  }

  EXPECT_THAT(
      GetSddFiles(folder.Path()),
      testing::ElementsAre(folder.Path("C.SDD"), folder.Path("a.sdd/d.Sdd"), folder.Path("b.sdd")));
  EXPECT_THAT(GetSddFiles(folder.Path("missing")), testing::IsEmpty());
  EXPECT_EQ(MUST(ParseSddFile(folder.Path("b.sdd"))).name, "found");
  EXPECT_TRUE(ParseSddFile(folder.Path("missing")).Is(kErrNotFound));
}

TEST(DescriptionTest, ReadsMembersOfAnyCaseAndServesTheKindAsRead) {
  const DataDescription description = MUST(ParseSdd(R"({
    "protocol": "Zigbee", "Unknown": 1,
    "datakind": {"id": "k", "DataPoint": {"Type": "float", "DataRule": [1.5], "Name": "t"}},
    "DataPackageSpec": {"Validations": [{"field": "clusterid", "value": "0402"}],
                        "Converters": [{}, 2], "Output": {"Type": 3}}
  } trailing)"));

  EXPECT_EQ(description.protocol, "Zigbee");
  EXPECT_EQ(description.package_spec.validations.at(0).value, "0402");
  EXPECT_EQ(description.package_spec.output.type, 3);
  EXPECT_EQ(MUST(json::Encode(description.data_kind)),
            R"({"Id":"k","Name":"","DisplayName":null,"DeviceType":"","Category":"",)"
            R"("DataPoint":{"DataRule":[1.5],"Name":"t","Type":"float"}})");

  EXPECT_FALSE(ParseSdd(R"({"DataPackageSpec": {"Output": {"Type": "3"}}})"));
}

TEST(DescriptionTest, MapsReturnedFieldsToTheirNames) {
  const struct {
    std::string returned;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"", {}},
      {"a=>b,c", {{"a", "b"}, {"c", "c"}}},
      {"a,a=>b=>c", {{"a", "b=>c"}}},
      {"a => b,", {{"a ", " b"}, {"", ""}}},
  };
  for (const auto& [returned, fields] : cases) {
    EXPECT_EQ(DataPackageSpec{.output = {.returned = returned}}.RequiredFields(), fields);
  }
}

}  // namespace
}  // namespace velmor::serial
