// Run requests, as they arrive over HTTPS and over the bus, and their way through the engine.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automation/engine/manager.h"

namespace velmor::commands {

// Reads {"action", "actiondef", "in", "tp", "tv"}. With a `stored_action`, that is what runs, and
// the body may be empty.
Result<action::RunRequest> ParseRunRequest(std::string_view body,
                                           std::string_view stored_action = {});

// What a run that has ended well gives its caller, in forms that JSON has.
struct RunResult {
  std::string id;
  Value out;  // The variables of the last payload; null when none left the action.
  Value trigger_values;
};

// Attached to the error of a run that had begun.
struct ExecutionError : ErrorDetail {
  explicit ExecutionError(std::string run_id) : execution_id(std::move(run_id)) {}
  std::string execution_id;
};

// A cheap handle on an engine. Any thread may use it.
class Runner {
 public:
  Runner(action::Manager& engine, log::Logger logger)
      : engine_(engine), logger_(std::move(logger)) {}

  // Runs on the calling thread, until the action or `context` ends.
  Result<RunResult> Run(const Context& context, action::RunRequest request) const;

  // Starts a run that nobody waits for, and gives its identifier. Fails with
  // action::kErrTooManyRuns when so many such runs go on and wait already.
  Result<std::string> Start(action::RunRequest request) const;

 private:
  action::Manager& engine_;
  log::Logger logger_;
};

}  // namespace velmor::commands
