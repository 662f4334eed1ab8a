/*
 * Checks how an output's limits combine with default settings, which mistakes parsing refuses, and
 * that the syslog parser can read rendered entries.
 */
#include "services/logs/logging/configuration.h"

#include <gmock/gmock.h>

#include "services/logs/syslog/parser.h"
#include "support/expect.h"

namespace velmor::logs {
namespace {

using testing::FieldsAre;

TEST(LoggingConfigurationTest, SettingsFillOnlyTheLimitsLeftOpen) {
  LoggingConfiguration configuration = MUST(LoggingConfiguration::Parse(R"({"outputs": {
      "plain": {"directory": "d", "source": "s"},
      "off": {"directory": "d", "source": "s", "maxDays": -2, "maxFiles": -2, "maxBytes": -2},
      "own": {"directory": "d", "source": "s", "maxDays": 3, "maxFiles": 0, "maxBytes": -1}}})"));
  configuration.OfferLimits({});

  // Days at 0 and files at -1 were open and take 30 and 100; the unset bytes are 0, which is not
  // open.
  EXPECT_THAT(configuration.outputs["plain"].limits, FieldsAre(30, 100, 0));
  EXPECT_THAT(configuration.outputs["off"].limits, FieldsAre(-2, -2, -2));
  EXPECT_THAT(configuration.outputs["own"].limits, FieldsAre(3, 0, 1 << 30));
}

TEST(LoggingConfigurationTest, RefusesMistakes) {
  for (const std::string_view text :
       {"", R"({"rule": []})", R"({"outputs": {"a": {"kind": "file"}}})",
        R"({"rules": [{"outputs": ["a"]}]})", R"({"rules": [{"minimumLevel": "loud"}]})"}) {
    EXPECT_FALSE(LoggingConfiguration::Parse(text)) << text;
  }
}

TEST(LayoutTest, OwnLinesCanBeReadBack) {
  LogEntry entry{.time = Time::FromUnix(0, 123456789).In(Zone::Fixed(9 * 3600)),
                 .level = Level::kError,
                 .message = "failed",
                 .failure = Error("two\nlines \xff")};
  const std::string bare = RenderEntry(Layout::kRfc5424, entry);
  // Priority 11 is facility 1 times 8 plus severity 3, and the nanoseconds are cut to seven
  // digits.
  EXPECT_THAT(bare, testing::StartsWith("<11>1 1970-01-01T09:00:00.1234567+09:00 "));
  EXPECT_EQ(MUST(ParseSyslog(bare)).message, "failed|Error two\\nlines \\xff");

  entry.properties = {{" a  [b]éé ", "\\[]=\"\r\n."}};
  // The name comes back simplified, while the value keeps its quote, brackets and backslash and
  // shows its line break as escapes.
  const std::vector<Element> expected = {{"velmor@00000", {{"a_b?", "\\[]=\"\\r\\n."}}}};
  EXPECT_EQ(MUST(ParseSyslog(RenderEntry(Layout::kRfc5424, entry))).structured_data, expected);
}

}  // namespace
}  // namespace velmor::logs
