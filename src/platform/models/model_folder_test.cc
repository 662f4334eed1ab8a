#include "platform/models/model_folder.h"

#include "support/expect.h"

namespace velmor::models {
namespace {

TEST(ModelFolderTest, RefusesNamesThatAreNotPlainFolderNames) {
  for (std::string_view name : {"people", "people.2", "..people", "a b"}) {
    EXPECT_OK(CheckModelName(name)) << name;
  }
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"", "empty model name"},
      {".", "invalid model name \".\""},
      {"..", "invalid model name \"..\""},
      {"a/b", "invalid model name \"a/b\""},
      {"a\\b", "invalid model name \"a\\\\b\""},
      {".staging-123", "invalid model name \".staging-123\""},
  };
  for (const auto& [name, error] : refused) EXPECT_EQ(ErrorText(CheckModelName(name)), error);
}

TEST(ModelFolderTest, ListsOnlyTheModelsFolders) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  for (std::string_view name : {"b", "a", ".staging-1"}) {
    ASSERT_OK(MakeFolder(folder.Path(name)));
  }
  ASSERT_OK(WriteFile(folder.Path("c"), "not a model"));
  std::vector<std::string> names;
  for (const FolderEntry& entry : MUST(ListModelFolders(folder.Path()))) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(ListModelFolders(folder.Path("missing")));
}

}  // namespace
}  // namespace velmor::models
