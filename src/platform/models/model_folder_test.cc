#include "platform/models/model_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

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
      // A name goes into log lines, where a line feed would begin an entry of its own.
      {"x\n[2026-12-29 09:00:00.000] ERROR (control) forged",
       "invalid model name \"x\\n[2026-12-29 09:00:00.000] ERROR (control) forged\""},
      {"a\rb", "invalid model name \"a\\rb\""},
      {"a\tb", "invalid model name \"a\\tb\""},
      {"a\x7f", "invalid model name \"a\\x7f\""},
      {"a\xff", "invalid model name \"a\\xff\""},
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

TEST(ModelFolderTest, ReadsSettingsUpToTheirBound) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  EXPECT_TRUE(ReadSettingsFile(folder.Path()).Is(kErrNotFound));

  const std::string settings = folder.Path(kSettingsFile);
  ASSERT_OK(WriteFile(settings, std::string(kLargestSettingsFile, ' ')));
  EXPECT_EQ(MUST(ReadSettingsFile(folder.Path())).size(), kLargestSettingsFile);

  // A gigabyte of blanks, as a package may unpack it: refused by its size, not read.
  File file = MUST(File::Append(settings));
  ASSERT_OK(file.Truncate(uint64_t{1} << 30));
  ASSERT_OK(file.Close());
  EXPECT_TRUE(ReadSettingsFile(folder.Path()).Is(kErrTooLarge));

  // The listings of models read every model's settings, and a load holds every inference: a pipe
  // that nobody writes must hold neither.
  ASSERT_OK(RemoveAll(settings));
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return ReadSettingsFile(folder.Path()); });
  if (read.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the pipe held the read";
    ::close(::open(settings.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_TRUE(read.get().Is(kErrNotRegularFile));
}

}  // namespace
}  // namespace velmor::models
