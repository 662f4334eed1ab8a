#include "automation/engine/contract/command.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/memory_account.h"
#include "support/expect.h"

namespace velmor::action {
namespace {

using testing::HasSubstr;

struct Ran {
  Result<int> code;
  std::string output;
  std::string errors;
};

Ran RunCommand(ShellCommand command) {
  StringWriter output;
  StringWriter errors;
  if (command.output == nullptr) command.output = &output;
  command.errors = &errors;
  Result<int> code = Exec(Context(), command);
  return {std::move(code), output.Take(), errors.Take()};
}

TEST(CommandTest, RunsTheLineInTheShellWithItsInputAndFolder) {
  const ScopedEnvironment no_shell("SHELL", std::nullopt);

  Ran ran =
      RunCommand({.line = "echo $0; pwd; cat; echo warned >&2", .folder = "/", .input = "in"});
  EXPECT_EQ(ran.code.value_or(-2), 0);
  EXPECT_EQ(ran.output, "/bin/sh\n/\nin");
  EXPECT_EQ(ran.errors, "warned\n");

  ran = RunCommand({.line = "cat; echo warned >&2", .input = Blob{"\xff"}, .combine = true});
  EXPECT_EQ(ran.output, "\xffwarned\n");
  EXPECT_EQ(ran.errors, "");

  // A text is written in the console's encoding, which has no form for a stray byte.
  EXPECT_EQ(RunCommand({.line = "cat", .input = "a\xff"}).output, "a\uFFFD");
  EXPECT_EQ(RunCommand({.line = "cat", .input = 1.5}).output, "1.5");

  // Without an output writer nothing is kept, and the command still runs to its end.
  EXPECT_EQ(MUST(Exec(Context(), {.line = "echo lost; exit 4", .continue_on_error = true})), 4);
}

// A long input was copied, and a text copied once more and encoded into a growing text, three times
// its size and more besides the payload.
TEST(CommandTest, ALongInputIsWrittenWhereItLies) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::string long_text(16 * kMiB, 'x');
  MemoryRoom room(256 * kMiB, 128 * kMiB);
  for (const Value& input : {Value(long_text), Value(Blob{long_text})}) {
    const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
    {
      const MemoryAccount::Scope charged(account);
      EXPECT_EQ(RunCommand({.line = "wc -c", .input = input}).output,
                fmt::format("{}\n", long_text.size()));
    }
    EXPECT_LT(account->Peak(), kMiB) << input.TypeName();
  }
}

TEST(CommandTest, AnAbnormalEndFailsUnlessTheCallerContinues) {
  const struct {
    std::string_view line;
    int code;
    std::string_view error;
  } cases[] = {
      {"echo partial; exit 3", 3, "exit status 3"},
      {"echo partial; kill -9 $$", -1, "killed"},
  };
  for (const auto& test : cases) {
    const Ran failed = RunCommand({.line = std::string(test.line)});
    EXPECT_THAT(ErrorText(failed.code), HasSubstr(test.error)) << test.line;
    EXPECT_EQ(failed.output, "partial\n") << test.line;

    const Ran continued = RunCommand({.line = std::string(test.line), .continue_on_error = true});
    EXPECT_EQ(continued.code.value_or(-2), test.code) << test.line;
  }
}

}  // namespace
}  // namespace velmor::action
