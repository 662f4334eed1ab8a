/*
 * Checks how settings from options, files, environment variables and direct calls are layered, and
 * how leniently they convert. The fixture gives each test a temporary folder for real files.
 * Within a test, later checks build on what earlier lines set, so the order of statements matters.
 */
#include "value/configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "support/expect.h"

namespace velmor {
namespace {

class ConfigurationTest : public testing::Test {
 protected:
  // Uses one path for all content, so a test has only one such file at a time. A failed write does
  // not end the test, since a fatal GoogleTest assertion needs a function that returns void.
  std::string FileWith(std::string_view content) {
    std::string path = folder_.Path("hub.conf");
    EXPECT_OK(WriteFile(path, content));
    return path;
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(ConfigurationTest, EachLayerOverridesThoseBelow) {
  Configuration configuration({.environment_prefix = "HUB"});
  const Option options[] = {{"port", Option::kPort, "", "1"}, {"tag", Option::kList}};
  // The layers are added from the lowest up, each with its own number, so the value read tells
  // which layer won: the option's default 1, the file 2, the variable 3, the given option 4, Set()
  // 5.
  configuration.BindOptions("server", options, Arguments());
  EXPECT_EQ(MUST(configuration.Get<int>("server.port")), 1);

  ASSERT_OK(configuration.ReadFile(FileWith(R"({"Server": {"PORT": 2}})")));
  EXPECT_EQ(configuration.GetString("server.Port"), "2");

  const ScopedEnvironment variable("HUB_SERVER_PORT", "3");
  EXPECT_EQ(MUST(configuration.Get<int>("server.port")), 3);

  const TextList words = {"--port", "4", "--tag", R"("a,b",c)"};
  // The last argument stores the option tag as server.tags. The quoted comma splits nothing, so
  // two elements remain.
  configuration.BindOptions("server", options,
                            MUST(ParseOptions(options, words, OptionDialect::kLong)),
                            {{"tag", "tags"}});
  EXPECT_EQ(MUST(configuration.GetList("server.tags")), (TextList{"a,b", "c"}));
  EXPECT_EQ(configuration.GetString("server.port"), "4");

  configuration.Set("server.port", 5);
  EXPECT_EQ(configuration.GetString("server.port"), "5");
}

TEST_F(ConfigurationTest, AnEmptyVariableCountsOnlyWhenAsked) {
  const ScopedEnvironment variable("HUB_LOG", "");
  for (const bool counts : {false, true}) {
    Configuration configuration({.environment_prefix = "HUB", .empty_variables_count = counts});
    configuration.SetDefault("log", "hub.log");
    EXPECT_EQ(configuration.GetString("log"), counts ? "" : "hub.log");
  }
}

TEST_F(ConfigurationTest, ConvertsLeniently) {
  Configuration configuration({.format = Configuration::Format::kYaml});
  ASSERT_OK(configuration.ReadFile(FileWith("{wait: 5m, on: 'true', one: 'a,b', many: [a, 1]}")));

  EXPECT_EQ(MUST(configuration.Get<Duration>("wait")), 5min);
  EXPECT_TRUE(MUST(configuration.Get<bool>("on")));
  EXPECT_EQ(MUST(configuration.GetList("one")), (TextList{"a", "b"}));
  EXPECT_EQ(MUST(configuration.GetList("many")), (TextList{"a", "1"}));
  EXPECT_EQ(MUST(configuration.GetList("missing")), TextList());
  EXPECT_TRUE(ErrorText(configuration.Get<int>("wait")).starts_with("invalid setting wait: "));
}

TEST_F(ConfigurationTest, OnlyANamedFileMustExist) {
  Configuration configuration({.file_name = "no-such.conf"});
  // An empty name stands for the preset file_name, which may be absent; the same name passed
  // outright must exist.
  EXPECT_OK(configuration.ReadFile(""));
  EXPECT_TRUE(configuration.ReadFile("no-such.conf").Is(kErrNotFound));
  EXPECT_FALSE(configuration.ReadFile(FileWith("[]")));

  const std::string usual = FileWith("{}");
  // The variable names a folder here, not a file, so the usual path is the answer.
  const ScopedEnvironment variable("HUB_CONFIG", folder_.Path());
  EXPECT_EQ(Configuration::DefaultFile("HUB_CONFIG", usual), usual);
}

// A pipe held the program's start for ever, and a device such as /dev/zero filled its memory.
TEST_F(ConfigurationTest, AFileThatIsNoRegularFileOrTooLargeIsNotRead) {
  const std::string pipe = folder_.Path("pipe.conf");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Configuration configuration({});
  EXPECT_FALSE(configuration.ReadFile(pipe));
  EXPECT_FALSE(configuration.ReadFile("/dev/zero"));
  // A regular file is refused too once it is too large; this one has 17825792 bytes.
  EXPECT_TRUE(
      configuration.ReadFile(FileWith(std::string(size_t{17} << 20, ' '))).Is(kErrTooLarge));

  // A link to a regular file still counts as one.
  const std::string link = folder_.Path("link.conf");
  ASSERT_EQ(symlink(FileWith("{}").c_str(), link.c_str()), 0);
  EXPECT_OK(configuration.ReadFile(link));
}

}  // namespace
}  // namespace velmor
