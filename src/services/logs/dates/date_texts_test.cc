#include "services/logs/dates/date_texts.h"

#include "base/environment_testing.h"
#include "support/expect.h"

namespace velmor::logs {
namespace {

std::string Shown(const std::optional<Time>& time) { return time ? FormatWithOffset(*time) : ""; }

TEST(DateTextsTest, ExactFormsAreLocalAndGeneralFormsAreUtc) {
  const ScopedLocalZone zone("Asia/Tokyo");
  const Time now = MUST(ParseRfc3339("2024-06-02T01:00:00+09:00"));
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"2024-03-07T10:00:00Z", "2024-03-07T10:00:00+00:00"},
      {"2024-03-07T10:00:00.12-05:30", "2024-03-07T10:00:00.12-05:30"},
      {"2024-03-07T10:00:00.1234567", "2024-03-07T10:00:00.1234567+09:00"},
      {"2024-03-07T10:00:00.12345", "2024-03-07T10:00:00.12345+00:00"},
      {"  2024-03-07   10:00 ", "2024-03-07T10:00:00+09:00"},
      {"2024/03/07 10:00", "2024-03-07T10:00:00+00:00"},
      {"07-03-2024", "2024-03-07T00:00:00+09:00"},
      {"03/04/2024", "2024-03-04T00:00:00+09:00"},
      {"13/04/2024", "2024-04-13T00:00:00+09:00"},
      {"Friday, 05 January 2024", "2024-01-05T00:00:00+09:00"},
      {"Thu, 7 Mar 2024 10:00:00 GMT", "2024-03-07T10:00:00+00:00"},
      {"March 7, 2024 12:30 am +0900", "2024-03-07T00:30:00+09:00"},
      {"13:45", "2024-06-01T13:45:00+09:00"},
      {"7:05 PM", "2024-06-01T19:05:00+09:00"},
      {"7 PM", "2024-06-01T19:00:00+00:00"},
      {"Monday, 05 January 2024", ""},
      {"31/02/2024", ""},
      {"2024-03-07T10:00:00+15:00", ""},
      {"25:00", ""},
      {" ", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Shown(ParseFlexibleDateTime(text, now)), expected) << text;
  }
}

TEST(DateTextsTest, ReadsSpans) {
  const struct {
    std::string_view text;
    std::optional<Duration> expected;
  } cases[] = {{"9", 9 * 24h},           {" 09:00", 9h},
               {"-5:30", -330min},       {"1.02:03:04.5", 26h + 3min + 4500ms},
               {"0:0:1.25", 1250ms},     {"24:00", std::nullopt},
               {"+09:00", std::nullopt}, {"99999999", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseTimeSpan(text), expected) << text;
}

TEST(DateTextsTest, RefusesOffsetsThatNoZoneHas) {
  EXPECT_OK(Day{2024, 3, 7}.AtOffset(0s, -14h));
  EXPECT_FALSE((Day{2024, 3, 7}.AtOffset(0s, 14h + 1min)));
  EXPECT_FALSE((Day{2024, 3, 7}.AtOffset(0s, 90s)));
  EXPECT_FALSE((Day{1, 1, 1}.AtOffset(0s, 1h)));
}

}  // namespace
}  // namespace velmor::logs
