#include "platform/daemon/layered_settings.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "support/expect.h"

namespace velmor {
namespace {

using testing::ElementsAre;

TEST(LayeredSettingsTest, LogLinesKeepTheirCommasInEveryLayer) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(WriteFile(folder.Path("x.conf"), R"({"trigger": {"log": {
      "appenders": ["a,file,/my logs/a"], "appender": "b,file,/b"}}})"));
  const ScopedEnvironment file("X_CONFIG", folder.Path("x.conf"));
  const ScopedEnvironment loggers("X_TRIGGER_LOG_LOGGERS", ",WARN,a x.y,DEBUG,a,b");

  const Option options[] = {ConfigOption("x", "X_CONFIG")};
  Configuration configuration({.environment_prefix = "X"});
  ReadConfigurationFile(configuration, MUST(ParseOptions(options, {}, OptionDialect::kLong)));

  const log::Settings settings = ReadLogSettings(configuration, "trigger.log");
  EXPECT_THAT(settings.appenders, ElementsAre("a,file,/my logs/a", "b,file,/b"));
  EXPECT_THAT(settings.loggers, ElementsAre(",WARN,a", "x.y,DEBUG,a,b"));
}

}  // namespace
}  // namespace velmor
