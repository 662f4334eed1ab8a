/*
 * Runs the pool against real runner processes and compares its results with those of the `jq`
 * command, which must be installed. What becomes of a runner is seen from outside, by listing the
 * children of the test process: the same identifier means that it was reused, and a missing one
 * that it ended. These counts cover the whole process, so they hold only while nothing else here
 * has a child running.
 */
#include "automation/functions/jq/pool.h"

#include <chrono>
#include <csignal>
#include <limits>
#include <thread>

#include "base/file.h"
#include "base/numbers.h"
#include "base/text.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::jq {
namespace {

// Linux lists children under the thread that started them, so every thread's list is read. A list
// that cannot be read, as when its thread has just ended, counts as empty.
std::vector<int> ChildProcesses() {
  std::vector<int> children;
  for (const FolderEntry& thread : MUST(ListFolder("/proc/self/task"))) {
    for (const std::string& id : SplitWords(ReadFile(thread.path + "/children").value_or(""))) {
      children.push_back(MUST(ParseInt<int>(id)));
    }
  }
  return children;
}

// Each test gets a fixture of its own, and so starts with a pool that has no idle runner.
class JqPoolTest : public testing::Test {
 protected:
  const Context context_;
  Pool pool_;
};

TEST_F(JqPoolTest, AgreesWithTheJqProgram) {
  const std::string data = R"({"rooms": [{"name": "Küche", "t": [20.5, 21]},
      {"name": "hall \"1\"", "t": []}, {"name": "attic", "t": [-3e2]}], "on": true, "z": null})";
  const std::string queries[] = {
      ".",
      ".rooms[] | select(.t | length > 0) | {name, mean: (.t | add / length)}",
      "[paths(type == \"number\")], keys, (.rooms | sort_by(.name) | map(.name))",
      "def twice(f): f | f; reduce .rooms[].t[] as $t ($a; . + $t) | twice(. * 2)",
      ".rooms[0].name | ascii_upcase, @base64, test(\"^K.che$\"), \"\\(.)-\\($b.x)\"",
      ".rooms |= map(.t += [$a]) | del(.z) # a comment",
      "to_entries[1:] | from_entries, (.[0]? // \"none\")",
      "try error({code: 7}) catch .code, limit(2; repeat(1)), (0 | todate)",
      "[inputs], (1 | debug)",
      "empty",
  };

  for (const std::string& query : queries) {
    // With -c each result takes one line, which lets the output be split into results below. The
    // two --argjson pairs bind the same values as `variables` does for the pool.
    const Command jq{{"jq", "-c", "--argjson", "a", "2", "--argjson", "b", R"({"x": "y"})", query}};
    const ProcessOutput printed =
        MUST(CaptureProcess(context_, jq, MUST(json::Encode(MUST(json::Parse(data))))));
    ASSERT_OK(printed.exit.Check()) << printed.errors;

    List expected;
    for (const std::string& line : Split(printed.output, "\n")) {
      // The last line break leaves an empty piece, and the query "empty" prints nothing at all,
      // which must match an empty list.
      if (!line.empty()) expected.push_back(MUST(json::Parse(line)));
    }
    const List variables = {2, Object{{"x", "y"}}};
    EXPECT_EQ(MUST(pool_.All(context_, query, MUST(json::Parse(data)), variables)), expected)
        << query;
  }
}

// Covers failures in parsing, in compiling and at run time. In "1, error({a: 1})" a result
// precedes the error, yet the call gives only the error.
TEST_F(JqPoolTest, TellsItsFailuresApart) {
  const std::pair<std::string, std::string_view> cases[] = {
      {".[", "jq query parse error: syntax error, unexpected $end"},
      {"$c", "jq compile error: $c is not defined"},
      {"nothing(1)", "jq compile error: nothing/1 is not defined"},
      {".a", "jq error: Cannot index number with string \"a\""},
      {"1, error({a: 1})", "jq error: {\"a\":1}"},
      {"\"stop\" | halt_error", "jq error: stop"},
      {"reduce range(2000) as $i (0; [.])", "jq error: the result is nested too deeply"},
  };
  for (const auto& [query, error] : cases) {
    EXPECT_EQ(ErrorText(pool_.All(context_, query, 1)), error) << query;
  }
  // 27 values are one too many; 26 just fit, and the last of them is $z.
  EXPECT_EQ(ErrorText(pool_.All(context_, ".", 1, List(27))), "jq too many variables");
  EXPECT_EQ(MUST(pool_.First(context_, "$z", 1, List(26, "last"))), "last");
}

TEST_F(JqPoolTest, OneRunnerServesCallAfterCallWithFreshVariables) {
  // repeat(0) never ends, so this returns only because First() stops at the first result. The
  // second such call shows that nothing of the unfinished program, nor the old $a, is left in the
  // runner.
  EXPECT_EQ(MUST(pool_.First(context_, "$a, repeat(0)", 1, List{"first"})), "first");
  const std::vector<int> runners = ChildProcesses();

  // A failed query in between must not cost the runner its place in the pool.
  EXPECT_FALSE(pool_.First(context_, "error", "refused"));
  EXPECT_EQ(MUST(pool_.First(context_, "$a, repeat(0)", 1, List{"second"})), "second");
  EXPECT_EQ(runners.size(), 1);
  EXPECT_EQ(ChildProcesses(), runners);
}

TEST_F(JqPoolTest, ACrashFailsOnlyItsOwnCall) {
  EXPECT_EQ(ErrorText(pool_.First(context_, "strftime(1)", 1)),
            "jq error: the program crashed or ran out of memory (signal: aborted)");
  // The crashed runner was not kept, so this call starts another.
  EXPECT_EQ(MUST(pool_.First(context_, "strftime(\"%Y\")", 1)), "1970");
}

TEST_F(JqPoolTest, AnEndlessProgramDelaysNobodyAndEndsWithItsContext) {
  const CancelableContext cancelable = context_.WithCancel();
  std::jthread endless(
      [&] { EXPECT_TRUE(pool_.First(cancelable, "until(false; .)", 1).Is(kErrCanceled)); });
  // Once the child exists, the endless call has a runner of its own, and the next call has to
  // start a second one.
  EXPECT_TRUE(Eventually([] { return ChildProcesses().size() == 1; }));
  EXPECT_EQ(MUST(pool_.First(context_, ". + 1", 1)), 2.0);

  cancelable.Cancel();
  endless.join();
  // The canceled call's runner is gone, and the one left is the idle runner of the other call.
  EXPECT_EQ(ChildProcesses().size(), 1);
}

// A loop for some data only, such as doubling a reading until it passes 100, which never ends for
// 0.
TEST_F(JqPoolTest, AProgramThatRunsTooLongFailsAndItsRunnerEnds) {
  // A pool of its own, as the fixture's has the much longer default limit.
  Pool pool(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  // 0 + 0 stays 0 and never passes 100. From 1 the same program doubles through 64 to 128 and
  // stops, as the last line checks.
  const Result<Value> result = pool.First(context_, "until(. > 100; . + .)", 0);
  // Far above the limit of 300 milliseconds, to leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(ErrorText(result).starts_with("jq error: ")) << ErrorText(result);
  EXPECT_TRUE(Eventually([] { return ChildProcesses().empty(); }));
  EXPECT_EQ(MUST(pool.First(context_, "until(. > 100; . + .)", 1)), 128.0);
}

TEST_F(JqPoolTest, ReplacesARunnerThatDiedWhileIdle) {
  ASSERT_OK(pool_.First(context_, ".", 1));
  const int runner = ChildProcesses().at(0);
  ::kill(runner, SIGKILL);
  // The signal takes effect some time after kill() returns. The main thread may show as a zombie
  // while others still hold the pipes open, and a write could then succeed; a count of one thread
  // rules that out.
  ASSERT_TRUE(Eventually([runner] {
    const std::string status = ReadFile(fmt::format("/proc/{}/status", runner)).value_or("");
    return Contains(status, "zombie") && Contains(status, "Threads:\t1\n");
  }));

  // The dead runner is still in the idle list, so the write to it fails and a new one serves the
  // call.
  EXPECT_EQ(MUST(pool_.First(context_, ".", 1)), 1.0);
}

// NaN and the infinities reach jq as numbers, and compare as numbers there.
TEST_F(JqPoolTest, NumbersThatJsonLacksStayNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // jq orders NaN below every number, so the first comparison is false; as a text it would be
  // above them all and give true.
  EXPECT_EQ(MUST(pool_.All(context_, ".v > 30, (.v | type), .w > 30, .x < 0",
                           Object{{"v", nan}, {"w", inf}, {"x", -inf}}, {})),
            (List{false, "number", true, true}));
}

}  // namespace
}  // namespace velmor::jq
