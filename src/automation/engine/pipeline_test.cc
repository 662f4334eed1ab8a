#include "automation/engine/pipeline.h"

#include <fmt/ranges.h>
#include <gmock/gmock.h>

#include <stdexcept>

#include "automation/engine/engine_testing.h"
#include "base/text.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

using testing::HasSubstr;

// Appends the property "Mark" to its input, and sends it where "Flow" and "To" say.
Outcome Mark(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  Payload output =
      NewPayload(val::String(input.GetPayload()) + properties.GetStringDefault("Mark"));
  if (const auto flow = properties.GetInt("Flow")) {
    output.SetFlow(static_cast<FlowType>(*flow), properties.GetStringDefault("To"));
  }
  return output;
}

Outcome Hang(Helper& helper, Payload&) {
  helper.GetContext().Wait();
  return Verbatim(helper.GetContext().Check().error());
}

Outcome Throw(Helper&, Payload&) { throw std::runtime_error("boom"); }

// Passes only when as many workers as its input says are inside it at once.
Outcome Meet(Helper& helper, Payload& input) {
  struct Room : GeneralManager {
    std::atomic<int64_t> arrived = 0;
  };
  const auto room = std::static_pointer_cast<Room>(
      TRY(helper.GetGeneralManager("room", [] { return std::make_shared<Room>(); })));
  ++room->arrived;
  while (room->arrived < val::Int64(input.GetPayload())) TRY(helper.GetContext().Sleep(1ms));
  return input;
}

const ComponentKind kKinds[] = {{"Mark", Mark}, {"Hang", Hang}, {"Throw", Throw}, {"Meet", Meet}};

class PipelineTest : public testing::Test {
 protected:
  void Install(std::string_view id, std::string_view components) {
    engine_.Install(fmt::format("doverin/actions/{}.acs", id),
                    fmt::format("Components: [{}]", components));
  }

  RunResponse Run(std::string_view components, Value data = "") {
    return engine_.RunAction(fmt::format("Components: [{}]", components), std::move(data));
  }

  // What came out, or the error.
  std::string RunText(std::string_view components, Value data = "") {
    const Result<Value> result = DataOf(Run(components, std::move(data)));
    return result ? val::String(*result) : result.error().Text();
  }

  TestEngine engine_{kKinds};
};

TEST_F(PipelineTest, FollowsFlowDirectives) {
  Install("Sub", "{Kind: Mark, Properties: {Mark: s}}, {Kind: Mark, Properties: {Mark: t}}");
  Install("Skip",
          "{Kind: Mark, Properties: {Mark: s, Flow: 1, To: end}}, {Kind: Throw}, {Id: end, "
          "Kind: Mark, Properties: {Mark: t}}");
  Install("Leap", "{Kind: Mark, Properties: {Mark: s, Flow: 1, To: last}}, {Kind: Throw}");
  Install("Loop", "{Id: again, Kind: Mark, Properties: {Flow: 2, To: Loop}}");
  const struct {
    std::string_view flow;
    std::string_view expected;
  } cases[] = {
      {"Other: 0", "abc"},
      {"Flow: 1, To: last", "ac"},
      {"Flow: 2, To: Sub", "astbc"},
      {"Flow: 2, To: Skip", "astbc"},
      {"Flow: 2, To: Leap", "post: no such component: last"},
      {"Flow: 3, To: Sub", "ast"},
      {"Flow: 4, To: Sub", "abc"},
      {"Flow: 1, To: first", "cannot post to previous or current component: first"},
      {"Flow: 1, To: nowhere", "post: no such component: nowhere"},
      {"Flow: 2, To: Loop", "found infinite loop on Loop: again: Loop"},
  };
  for (const auto& [flow, expected] : cases) {
    EXPECT_EQ(RunText(fmt::format("{{Id: first, Kind: Mark, Properties: {{Mark: a, {}}}}},"
                                  "{{Kind: Mark, Properties: {{Mark: b}}}},"
                                  "{{Id: last, Kind: Mark, Properties: {{Mark: c}}}}",
                                  flow)),
              expected);
  }
}

TEST_F(PipelineTest, StreamsStayWholeThroughNestedActionsAndSeveralWorkers) {
  Install("Outer", "{Kind: Mark, ThreadCount: 3, Properties: {Flow: 2, To: Inner}}, {Kind: Pass}");
  Install("Inner", "{Kind: Mark, Properties: {Flow: 4, To: Count}}");
  Install("Count", "{Kind: Pass, PreMappings: [{Output: av.n, Expr: '(av.n ?? 0) + 1'}]}");

  for (int round = 0; round < 50; ++round) {
    const RunResponse response =
        Run("{Kind: Spread}, {Kind: Mark, ThreadCount: 2, Properties: {Flow: 2, To: Outer}},"
            "{Kind: Gather}",
            List(round + 1, "x"));
    ASSERT_EQ(MUST(DataOf(response)).Elements().size(), round + 1);
    ASSERT_EQ(response.variables.action_variables.GetInt("n"), round + 1);
  }
}

TEST_F(PipelineTest, WorkersOfOneComponentOverlap) {
  const RunResponse response =
      Run("{Kind: Spread}, {Kind: Meet, ThreadCount: 3}, {Kind: Gather}", List(3, 3));
  EXPECT_EQ(MUST(DataOf(response)).Elements().size(), 3);
}

TEST_F(PipelineTest, TheFirstFailureEndsEveryBranch) {
  Install("Stuck", "{Kind: Hang}");
  EXPECT_EQ(RunText("{Kind: Spread}, {Kind: Mark, Properties: {Flow: 4, To: Stuck}},"
                    "{Kind: Throw}, {Kind: Gather}",
                    List(10, "x")),
            "panic: boom");
  EXPECT_TRUE(engine_.GetManager().GetExecuteContextIdList().empty());
  EXPECT_EQ(RunText("{Kind: Mark, Properties: {Mark: fine}}"), "fine");
}

TEST_F(PipelineTest, AnAbortIsLoggedWithItsCallStack) {
  Install("Broken", "{Kind: Throw}");
  Manager& manager = engine_.GetManager();
  const std::string id = MUST(manager.Start({.action = {"Broken"}}));
  ASSERT_TRUE(Eventually([&] { return manager.GetExecuteContext(id) == nullptr; }));

  const std::vector<std::string> lines = engine_.Log().Lines();
  const std::string prefix = fmt::format("ERROR [{}] ", id);
  const auto abort = std::ranges::find(lines, prefix + "panic: boom");
  ASSERT_NE(abort, lines.end());
  const auto frames = std::find_if(abort + 1, lines.end(), [&](const std::string& line) {
    return !line.starts_with(prefix + "  ") || line.starts_with(prefix + "   ");
  });
  EXPECT_GE(frames - abort, 3) << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(PipelineTest, TimeOutAndCancellationEndARun) {
  EXPECT_EQ(ErrorText(engine_.RunAction("Timeout: 20\nComponents: [{Kind: Hang}]").out),
            "failed to execute: context deadline exceeded");

  Install("Stuck", "{Kind: Hang}");
  Manager& manager = engine_.GetManager();
  const std::string id = MUST(manager.Start({.action = {"Stuck"}}));
  manager.GetExecuteContext(id)->Cancel();
  ASSERT_TRUE(Eventually([&] { return manager.GetExecuteContext(id) == nullptr; }));
  EXPECT_TRUE(engine_.Log().Has(fmt::format("ERROR [{}] context canceled", id)));
}

TEST_F(PipelineTest, MappingsReachTheirSets) {
  const RunResponse response = engine_.RunAction(R"(
Properties: {Given: 1}
Components:
- Kind: Mark
  Properties: {Mark: a}
  PreMappings:
  - {Output: cp.Mark, Expr: cp.Mark + ap.Given}
  - {Output: cc.Carried, Expr: "'far'"}
  - {Output: cv.Self, Expr: cv}
  PostMappings:
  - {Output: cp.Mark, Expr: "'+next'"}
  - {Output: cv.Late, Expr: cv.Payload}
  - {Output: tv.SawLate, Expr: "cvn.Late ?? 'not yet'"}
- Kind: Mark
  PostMappings:
  - {Output: cvn.Seen, Expr: "[cv.Late, cc.Carried, cv.Self]"}
)",
                                                 "in:");
  const Payload output = *MUST(response.out);
  EXPECT_EQ(output.GetPayload(), "in:a1+next");
  EXPECT_EQ(output.variables.Get("Seen"), Value(List{"in:", "far", nullptr}));
  EXPECT_EQ(response.variables.trigger_values.Get("SawLate"), "not yet");
}

TEST_F(PipelineTest, RefusesBadMappings) {
  const struct {
    std::string_view mappings;
    std::string_view expected;
  } cases[] = {
      {"PreMappings: [{Output: x, Expr: '1'}]",
       R"(failed to assign pre mapping: invalid variable: "x")"},
      {"PreMappings: [{Output: cvn.x, Expr: '1'}]",
       R"(failed to assign pre mapping: unknown variable prefix: "cvn")"},
      {"PostMappings: [{Output: loomix.x, Expr: '1'}]",
       R"(failed to assign previous post mapping result: unknown variable prefix: "loomix")"},
      {"PreMappings: [{Output: cv.x, Expr: a.b}]",
       R"(failed to eval pre mapping "a.b": unknown parameter a.b)"},
      {"PostMappings: [{Output: log.Error, Expr: '1'}]", "happened log.Error"},
      {"PostMappings: [{Output: log.Loud, Expr: '1'}]", "unknown log level: Loud"},
  };
  for (const auto& [mappings, expected] : cases) {
    EXPECT_EQ(RunText(fmt::format("{{Kind: Pass, {}}}, {{Kind: Pass}}", mappings)), expected);
  }
}

TEST_F(PipelineTest, CallWritesChangesBackEvenWhenItFails) {
  Install("Touch", "{Kind: Pass, PreMappings: [{Output: av.touched, Expr: cv.Payload}]}");
  Install("Break", "{Kind: Throw, PreMappings: [{Output: tv.broken, Expr: 'true'}]}");
  const RunResponse response = engine_.RunAction(
      R"yaml(
Components:
- Kind: Pass
  PreMappings:
  - {Output: av.box, Expr: "{'kept': 1}"}
  - {Output: av.got, Expr: "Call('Touch', 2, {}, {}, {}, av.box) + av.box.touched"}
  - {Output: av.never, Expr: "Call('Break', 0, {}, {}, tv)"}
)yaml",
      "", {.trigger_values = Object{{"TriggerType", "Timer"}}});

  EXPECT_THAT(ErrorText(response.out), HasSubstr("panic: boom"));
  EXPECT_EQ(response.variables.action_variables.GetMap(),
            Value(Object{{"box", Object{{"kept", 1.0}, {"touched", 2.0}}}, {"got", 4.0}}));
  EXPECT_EQ(response.variables.trigger_values.GetMap(),
            Value(Object{{"TriggerType", "InternalCall"}, {"broken", true}}));
}

TEST_F(PipelineTest, CallWritesItsInputBackWhenAMappingFails) {
  Install("Half", "{Kind: Pass, PreMappings: [{Output: cv.a, Expr: '1'}, {Output: b, Expr: '2'}]}");
  const RunResponse response =
      Run(R"x({Kind: Pass, PreMappings: [{Output: cv.x, Expr: "Call('Half', 0, av)"}]})x");

  EXPECT_THAT(ErrorText(response.out), HasSubstr("invalid variable"));
  EXPECT_EQ(response.variables.action_variables.Get("a"), 1.0);
}

TEST_F(PipelineTest, VariablesCannotNestWithoutEnd) {
  Install("Idle", "{Kind: Pass}");
  for (const std::string_view mappings : {
           "PreMappings: [{Output: av.x, Expr: '[av.x]'}]",
           "PreMappings: [{Output: cp.x, Expr: cp}]",
           "PreMappings: [{Output: av.x, Expr: '[av.x, av.x]'}]",
           "PostMappings: [{Output: tv.x, Expr: tv}]",
           R"x(PreMappings: [{Output: cv.x, Expr: "Call('Idle', [av.Payload], av) ? 1"}])x",
       }) {
    const std::string action = fmt::format("{{Kind: Spread}}, {{Kind: Pass, {}}}", mappings);
    EXPECT_EQ(RunText(action, List(kMaxNesting, "x")), "x") << mappings;
    EXPECT_THAT(RunText(action, List(kMaxNesting + 1, "x")),
                HasSubstr("nested more than 1000 deep"))
        << mappings;
  }
}

TEST_F(PipelineTest, RecursionFromDeepInAnExpressionDoesNotExhaustTheStack) {
  constexpr int kLevels = 195;
  Install("Deep", fmt::format(R"({{Kind: Pass, PreMappings: [{{Output: cv.x, Expr: "{}{}{}"}}]}})",
                              Repeat("[1+1*1**", kLevels), "Call('Deep')", Repeat("]", kLevels)));
  EXPECT_THAT(RunText("{Kind: Mark, Properties: {Flow: 2, To: Deep}}"),
              testing::EndsWith("actions are called more than 100 deep"));
}

TEST_F(PipelineTest, RecursionFromSeveralWorkersDoesNotExhaustTheThreads) {
  Install("Fork", R"x({Kind: Spread}, {Kind: Pass, ThreadCount: 2,
                       PreMappings: [{Output: cv.x, Expr: "Call('Fork', [1, 2])"}]})x");
  EXPECT_THAT(RunText("{Kind: Pass, PostMappings: [{Output: cv.x, Expr: \"Call('Fork', [1])\"}]}"),
              testing::ContainsRegex("running at once|more than 100 deep"));
  EXPECT_TRUE(engine_.GetManager().GetExecuteContextIdList().empty());
}

TEST_F(PipelineTest, EndlessCallsAndFailingCommandsAreErrors) {
  const auto evaluate = [&](std::string_view text) {
    return RunText(
        fmt::format(R"({{Kind: Pass, PreMappings: [{{Output: cv.Payload, Expr: "{}"}}]}})", text));
  };
  Install("Self", R"x({Kind: Pass, PreMappings: [{Output: cv.x, Expr: "Call('Self')"}]})x");
  EXPECT_THAT(evaluate("Call('Self')"), HasSubstr("actions are called more than 100 deep"));
  EXPECT_THAT(evaluate("Call('Self', 1, null)"), HasSubstr("parameter should be map"));

  EXPECT_EQ(evaluate("Exec('cat; echo lost >&2', 'abc')"), "abc");
  EXPECT_EQ(evaluate("Exec('pwd >&2', null, true)"), engine_.DataPath() + "\n");
  EXPECT_THAT(evaluate("Exec('exit 3')"), HasSubstr("exit status 3"));
  EXPECT_THAT(evaluate("Exec()"), HasSubstr("need command line"));
}

}  // namespace
}  // namespace velmor::action
