// A real engine in a temporary installation, for the tests of components:
//
//   TestEngine engine(ShapingFamily().kinds);
//   EXPECT_EQ(MUST(engine.Run("Map", {{"Expr", "Value * 2"}}, 21)), Value(42.0));
//
// Name `automation_engine_testing` in TEST_DEPS to use it.

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/manager.h"
#include "platform/installation/installation_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::action {

// Besides `kinds` it knows three of its own: "Pass" hands its input on, "Spread" posts each element
// of a list, and "Gather" gives one list of the variables of all its inputs.
class TestEngine {
 public:
  explicit TestEngine(std::span<const ComponentKind> kinds,
                      std::vector<expression::FunctionGroup> functions = {});

  // Runs one component on `data`, and gives the data of its last output; null when there is none.
  // Encrypted properties are given in clear. An error lacks the run's "failed to execute: ".
  Result<Value> Run(std::string_view kind, Object properties, Value data = Blob());

  // The same for a stream of inputs, giving the data, or all the variables, of every output.
  Result<List> RunStream(std::string_view kind, Object properties, List inputs);
  Result<List> RunStreamForVariables(std::string_view kind, Object properties, List inputs);

  // Runs an action that is written out in YAML or JSON.
  RunResponse RunAction(std::string_view definition, Value data = Blob(),
                        RunVariables variables = {});

  // Makes later runs end with this context.
  void UseContext(const Context& context) { context_ = context; }

  // Writes a file below /var/opt/loomix, such as "doverin/actions/Report.acs", and clears the
  // cache.
  void Install(std::string_view path, std::string_view content);

  // The path of `name` in the data folder.
  std::string DataPath(std::string_view name = {}) const;

  Manager& GetManager() { return *manager_; }
  const log::CapturedLog& Log() const { return log_; }

 private:
  Value Component(std::string_view kind, Object properties) const;
  Result<Value> RunComponents(List components, Value data);

  installation::TestInstallation installation_;
  log::CapturedLog log_;
  Registry registry_;
  Context context_;
  std::unique_ptr<Manager> manager_;
};

// The data that left a run; null when none did.
Result<Value> DataOf(const RunResponse& response);

}  // namespace velmor::action
