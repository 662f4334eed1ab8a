/*
 * Exercises the names file through real files in a temporary folder: merging and the exact text
 * written, the size limit, damaged content, and paths that are not regular files. The larger cases
 * read, change and write as an update does, so they also show what survives a round trip.
 */
#include "services/control/idmap/id_name_mappings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/path.h"
#include "platform/installation/identifier_map.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::control {
namespace {

TEST(IdNameMappingsTest, MergesNamesIntoFourObjects) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("idmap.json");
  // Covers what a reader must put up with: a null member, two members that are absent, and text
  // after the first JSON value.
  ASSERT_OK(WriteFile(path, R"({"LayerId": null, "KindId": {"12": "old", "gone": "kept"}} junk)"));

  IdNameMappings mappings = MUST(IdNameMappings::ReadFromFile(path));
  // The number 12 becomes the key "12" and overwrites "old", while the object without an "Id" is
  // skipped. "gone" is not listed and stays.
  mappings.RecordKinds(MUST(json::Decode<List>(R"([{"Id": 12, "Name": "a<b"}, {"Name": "x"}])")));
  // A plain text has no "Id" and is skipped; a "Name" that is a list is recorded as an empty name.
  mappings.RecordDevices(MUST(json::Decode<List>(R"(["text", {"Id": "d", "Name": [1]}])")));
  ASSERT_OK(mappings.WriteToFile(path));

  // Members come in the order of kFields, names in the order of their keys, and "<" is escaped.
  EXPECT_EQ(MUST(ReadFile(path)),
            "{\n\t\"AreaId\": {},\n\t\"LayerId\": {},\n"
            "\t\"PhysicalDeviceId\": {\n\t\t\"d\": \"\"\n\t},\n"
            "\t\"KindId\": {\n\t\t\"12\": \"a\\u003cb\",\n\t\t\"gone\": \"kept\"\n\t}\n}");
}

TEST(IdNameMappingsTest, AMapThatItsReadersCouldNotTakeIsNotWritten) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("idmap.json");
  IdNameMappings mappings;
  mappings.devices["d"] = "porch";
  ASSERT_OK(mappings.WriteToFile(path));
  const std::string before = MUST(ReadFile(path));

  // Each "<" is written as six characters.
  mappings.devices["huge"] = std::string(installation::IdentifierMap::kMaxFileSize / 6 + 1, '<');
  // The value is longer than a sixth of the limit, so its escaped form alone exceeds the limit.
  EXPECT_TRUE(mappings.WriteToFile(path).Is(kErrTooLarge));
  EXPECT_EQ(MUST(ReadFile(path)), before);
  EXPECT_OK(installation::IdentifierMap::Read(path));
}

TEST(IdNameMappingsTest, ReadsNullAsEmptyAndRefusesACutOffFile) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("idmap.json");

  ASSERT_OK(WriteFile(path, "null"));
  EXPECT_OK(IdNameMappings::ReadFromFile(path));
  ASSERT_OK(WriteFile(path, R"({"AreaId": {)"));
  // An error here, rather than an empty map, keeps an update from writing a nearly empty file over
  // the damaged one.
  EXPECT_FALSE(IdNameMappings::ReadFromFile(path));
}

TEST(IdNameMappingsTest, NeitherALinkNorAPipeIsTakenForTheFile) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("idmap.json");
  const std::string elsewhere = folder.Path("settings.json");
  // The target holds valid JSON, so only the link itself can be the cause of the refusal.
  ASSERT_OK(WriteFile(elsewhere, R"({"Setting": "kept"})"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  EXPECT_TRUE(IdNameMappings::ReadFromFile(path).Is(kErrOutsideFolder));

  ASSERT_OK(Remove(path));
  // No one ever writes to the pipe, so a reader that opened it in the ordinary blocking way would
  // hang the test.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_TRUE(IdNameMappings::ReadFromFile(path).Is(kErrNotRegularFile));
}

}  // namespace
}  // namespace velmor::control
