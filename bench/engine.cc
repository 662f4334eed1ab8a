// Whole runs of a loaded action of five simple components with mappings, and what 100,000 of them
// do to the process's memory and threads.

#include <benchmark/benchmark.h>

#include "automation/components/registration.h"
#include "automation/engine/manager.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor::action {
namespace {

// Fixed, not chosen by the library, so that the growth figures always stand for the same number of
// runs.
constexpr int64_t kRuns = 100'000;
constexpr int kWarmUpRuns = 1000;

// For the input -12.5 the Map yields -12.5 * 9 / 5 + 32 = 9.5. Neither number is below the limit
// of -18, so the condition of the If is false.
constexpr std::string_view kAction = R"yaml(
Components:
- Kind: Transform
  PreMappings: [{Output: av.Limit, Expr: "-18"}, {Output: cc.Place, Expr: tv.LayerName}]
- Kind: Map
  Properties: {Expr: "Value * 9 / 5 + 32"}
  PostMappings: [{Output: cvn.Celsius, Expr: cv.Payload}]
- Kind: If
  Properties: {ComponentId: end, Expr: cv.Celsius < av.Limit}
- Kind: Transform
  PostMappings: [{Output: cv.Payload, Expr: "cc.Place + ' is at ' + Round(cv.Payload) + ' F'"}]
- Kind: Transform
  Id: end
  PreMappings: [{Output: tv.Message, Expr: ToUpper(cv.Payload)}]
)yaml";

// A number from /proc/self/status.
double ProcessFigure(std::string_view name) {
  // Takes the first word after the name, so the name must include its colon: "VmRSS:" followed by
  // "5120 kB" gives 5120.
  const std::string status = ReadFile("/proc/self/status").value();
  return ParseFloat(SplitWords(Cut(status, name).after).front()).value();
}

void RunAction(benchmark::State& state) {
  const TemporaryFolder folder = TemporaryFolder::Create().value();
  ManagerOptions options;
  options.action_folder = folder.Path();
  if (!WriteFile(folder.Path("Bench.acs"), kAction) || !LoadPackage(options)) {
    return state.SkipWithError("failed to prepare the engine");
  }
  // Declared after the folder and so destroyed before it, which keeps the action's file in place
  // for the engine's whole life.
  Manager engine(std::move(options));

  const RunRequest request{
      .action = {"Bench"},
      .input = NewPayload(-12.5),
      .variables = {.trigger_values = Object{{"TriggerType", "Event"}, {"LayerId", "freezer"}}}};
  // What the first runs allocate once and keep is thus in the starting figures and doesn't pass
  // for growth.
  for (int i = 0; i < kWarmUpRuns; ++i) engine.Run({}, request);
  const double memory = ProcessFigure("VmRSS:");
  const double threads = ProcessFigure("Threads:");

  for ([[maybe_unused]] auto iteration : state) {
    const RunResponse response = engine.Run({}, request);
    if (!response.out) return state.SkipWithError(response.out.error().Text().c_str());
  }
  // Spread over 100,000 runs, a growth of 1,000 kB is about 10 bytes a run.
  state.counters["memory_growth_kB"] = ProcessFigure("VmRSS:") - memory;
  state.counters["thread_growth"] = ProcessFigure("Threads:") - threads;
}
BENCHMARK(RunAction)->Iterations(kRuns)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmor::action

BENCHMARK_MAIN();
