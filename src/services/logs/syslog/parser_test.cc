#include "services/logs/syslog/parser.h"

#include "base/environment_testing.h"
#include "services/logs/syslog/renderer.h"
#include "support/expect.h"

namespace velmor::logs {
namespace {

TEST(ParserTest, RendersEachFormAsOneLine) {
  const ScopedLocalZone zone("Asia/Tokyo");
  const struct {
    std::string_view datagram;
    std::string_view line;
  } cases[] = {
      {R"(<134>1 2025-03-04T12:05:06.123956+09:00 hub1 app1 1234 Http [v@0 c="Http"] started)",
       R"(<134>1 2025-03-04T03:05:06.123Z hub1 app1 1234 Http [v@0 c="Http"] started)"},
      {"\xEF\xBB\xBF  <134>1 - - - - - - \xEF\xBB\xBFhello", "<134>1 - - - - - -  hello"},
      {"<13>1 - h a p m - \xEF\xBB\xBF \xEF\xBB\xBF x", "<13>1 - h a p m -  x"},
      {"<>1 2025-03-04T09:00:00 h a", "<0>1 2025-03-04T00:00:00.000Z h a - - - "},
      {"<999>1 yesterday h a p m no data", "<999>1 - h a p m -  no data"},
      {"<13>1 0001-01-01T00:00:00+09:00 h a p m", "<13>1 - h a p m - "},
      {R"(<13>1 - h a p m [b x="1"][a][b x="\2"] [text])",
       R"(<13>1 - h a p m [b x="1" x="2"][a] [text])"},
      {R"(<13>1 - h a p m [a x="1"][b y z="2"] text)", R"(<13>1 - h a p m [a x="1"] z="2"] text)"},
      {"<13>1 - h\n a\rb p m [a\n x=\"1\n\"] one\r\ntwo\r\n",
       R"(<13>1 - h\n a\rb p m [a\n x="1\\n"] one\r\ntwo)"},
      {"<13>1 - h\x1b a p m [a x=\"\x7f\"] \x01\t\u0085 \xff",
       R"(<13>1 - h\x1b a p m [a x="\\x7f"] \x01\t\u0085 \xff)"},
      {R"(<13>date=2025-03-04 time=09:00:00 device_id="fw1" action=drop and more)",
       "<13>1 2025-03-04T00:00:00.000Z fw1 - - - - "},
      {"<13>Mar  4 2025 09:00:00 host cron: ran",
       "<13>1 2025-03-04T00:00:00.000Z host cron - - -  ran"},
      {"<13>Mar  4 2025 09:00:00 host sshd[812]: accepted",
       "<13>1 2025-03-04T00:00:00.000Z host sshd 812 - -  accepted"},
      {R"(<13>device_id="fw 1[a]=b" action=drop)", "<13>1 - fw_1_a__b - - - - "},
      {"<13>Mar  4 2025 09:00:00 host a=b[1=2]: ran",
       "<13>1 2025-03-04T00:00:00.000Z host a_b 1_2 - -  ran"},
      {"<13>2025-03-04T09:00:00Z host cron ran",
       "<13>1 2025-03-04T09:00:00.000Z host cron - - -  ran"},
  };
  for (const auto& [datagram, line] : cases) {
    EXPECT_EQ(RenderSyslog(MUST(ParseSyslog(datagram))), line) << datagram;
    EXPECT_EQ(RenderSyslog(MUST(ParseSyslog(line))), line);
  }
}

TEST(ParserTest, TakesTheYearThatPutsATimeWithoutOneNearestToNow) {
  const ScopedLocalZone zone("Asia/Tokyo");
  const Time new_years_eve = Time::FromCivil({2026, 12, 30, 23}, Zone::Local());
  const Time new_year = Time::FromCivil({2027, 1, 1, 0, 5}, Zone::Local());
  const struct {
    Time now;
    std::string_view datagram;
    std::string_view line;
  } cases[] = {
      {new_years_eve, "<13>Jan  1 00:00:01 host newyear: x",
       "<13>1 2026-12-31T15:00:01.000Z host newyear - - -  x"},
      {new_years_eve, "<13>Dec 30 22:00:00 host late: x",
       "<13>1 2026-12-30T13:00:00.000Z host late - - -  x"},
      {new_year, "<13>Dec 31 23:59:59 host old: x",
       "<13>1 2026-12-31T14:59:59.000Z host old - - -  x"},
  };
  for (const auto& [now, datagram, line] : cases) {
    EXPECT_EQ(RenderSyslog(MUST(ParseSyslog(datagram, now))), line) << datagram;
  }
}

TEST(ParserTest, RefusesOnlyATextWithoutPriority) {
  for (const std::string_view text : {"", "hello", "<1234>x", "<13", "<-1>x"}) {
    EXPECT_FALSE(ParseSyslog(text)) << text;
  }

  for (const std::string_view text : {"Feb 30 10:00:00 is no date", "x = 5 is no pair"}) {
    const SyslogMessage plain = MUST(ParseSyslog(fmt::format("<13>  {}", text)));
    EXPECT_EQ(plain.payload_type, PayloadType::kPlainText);
    EXPECT_EQ(plain.message, text);
    EXPECT_EQ(plain.GetLevel(), Level::kWarn);
    EXPECT_TRUE(plain.header.timestamp);
  }

  const SyslogMessage faulty = MUST(ParseSyslog(R"(<>1 never h a p m [a x="open)"));
  EXPECT_EQ(faulty.parse_errors.size(), 3);
}

TEST(ParserTest, ParameterValuesSurviveTheFile) {
  const SyslogMessage message{.structured_data = {{"a", {{"x", R"("\] [=)"}, {"x", ""}}}}};
  EXPECT_EQ(MUST(ParseSyslog(RenderSyslog(message))).structured_data, message.structured_data);
}

}  // namespace
}  // namespace velmor::logs
