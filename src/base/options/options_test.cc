#include <gmock/gmock.h>

#include "base/options/command.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

std::vector<Option> SomeOptions() {
  return {{"host", Option::kText, "listen host", "here", 'h'},
          {"port", Option::kPort, "listen port", "80", 'p'},
          {"usemb", Option::kFlag, "use the bus", "true"},
          {"verbose", Option::kFlag, "say more", "", 'v'},
          {"wait", Option::kDuration, "time limit", "5m"},
          {"tp", Option::kList, "properties", "x,y"},
          {.name = "debug", .type = Option::kFlag, .hidden = true}};
}

Result<Arguments> Parse(std::string_view line, OptionDialect dialect = OptionDialect::kLong) {
  return ParseOptions(SomeOptions(), SplitWords(line), dialect);
}

TEST(OptionsTest, TheLongDialectMixesOptionsAndWords) {
  const Arguments arguments = MUST(
      Parse(R"(start -vp0x10 --usemb=false -h -x --tp a,"b,""c" more --tp={"d":1} -- --wait)"));
  EXPECT_THAT(arguments.words, ElementsAre("start", "more", "--wait"));
  EXPECT_TRUE(arguments.Flag("verbose"));
  EXPECT_FALSE(arguments.Flag("usemb"));
  EXPECT_EQ(arguments.Integer("port"), 16);
  EXPECT_EQ(arguments.Text("host"), "-x");
  EXPECT_THAT(arguments.List("tp"), ElementsAre("a", "b,\"c", R"({"d":1})"));
  EXPECT_FALSE(arguments.WasGiven("wait"));
  EXPECT_EQ(arguments.GetDuration("wait"), 5min);
}

TEST(OptionsTest, TheSimpleDialectStopsAtTheFirstWord) {
  const Arguments arguments =
      MUST(Parse("-port 1 --verbose install -debug", OptionDialect::kSimple));
  EXPECT_EQ(arguments.Integer("port"), 1);
  EXPECT_THAT(arguments.words, ElementsAre("install", "-debug"));
  EXPECT_TRUE(Parse("-h", OptionDialect::kSimple).Is(kErrHelpRequested));

  const auto run = [](std::string word) { ParseOrExit("tool", SomeOptions(), {&word, 1}); };
  EXPECT_EXIT(run("-x"), testing::ExitedWithCode(2), "not defined: -x\nUsage of tool:");
  EXPECT_EXIT(run("-help"), testing::ExitedWithCode(0), R"(listen host \(default "here"\))");
}

TEST(OptionsTest, RefusesWhatDoesNotFit) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"--other", "unknown flag: --other"},
      {"-vx", "unknown shorthand flag: -x"},
      {"--host", "flag needs an argument: --host"},
      {"-p 65536", R"(invalid value "65536" for flag --port)"},
      {"--usemb=yes", "invalid value"},
      {"--wait 5", "missing unit"},
      {"--tp \"a", "missing closing quote"},
  };
  for (const auto& [line, problem] : cases) EXPECT_THAT(ErrorText(Parse(line)), HasSubstr(problem));
}

class CommandTest : public testing::Test {
 protected:
  Subcommand Recording(std::string use, std::vector<Option> options, WordsCheck check) {
    const auto run = [this, use](const Arguments& arguments) -> Status {
      ran_ = fmt::format("{}({}) {}", use, Join(arguments.words, ","), arguments.Text("config"));
      return {};
    };
    return {.use = use, .options = std::move(options), .check = std::move(check), .run = run};
  }

  // What ran, or the error.
  std::string Run(std::string_view line) {
    testing::internal::CaptureStderr();
    const Status outcome = RunCommand(tree_, SplitWords(line));
    printed_ = testing::internal::GetCapturedStderr();
    return outcome ? ran_ : ErrorText(outcome);
  }

  CommandTree tree_{Recording("hub", {{"config"}}, nullptr),
                    {Recording("server", SomeOptions(), OneOfWords({"start", "stop"})),
                     Recording("direct", SomeOptions(), AtLeastWords(1))}};
  std::string ran_;
  std::string printed_;
};

TEST_F(CommandTest, FindsTheCommandAmongOptions) {
  EXPECT_EQ(Run("--config server"), "hub() server");
  EXPECT_EQ(Run("--config a server -p 1 start"), "server(start) a");
  EXPECT_EQ(Run("file.acs"), R"(unknown command "file.acs" for "hub")");
  tree_.fallback = "direct";
  EXPECT_EQ(Run("--tp server file.acs"), "direct(file.acs) ");
}

TEST_F(CommandTest, ReportsWrongWordsWithTheUsage) {
  EXPECT_EQ(Run("direct"), "requires at least 1 arg(s), only received 0");
  EXPECT_EQ(Run("server start stop"), "accepts 1 arg(s), received 2");
  EXPECT_EQ(Run("server restart"), R"(invalid argument: "restart")");
  EXPECT_THAT(printed_, HasSubstr("\"restart\"\nUsage:\n  hub server [flags]\n"));
  EXPECT_THAT(printed_, HasSubstr("-h, --host string"));
  EXPECT_THAT(printed_, Not(HasSubstr("debug")));
}

}  // namespace
}  // namespace velmor
