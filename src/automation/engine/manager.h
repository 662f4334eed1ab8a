// The automation engine: runs actions, and keeps what their runs share.
//
//   const std::unique_ptr<Manager> engine = TRY(Manager::Create(options));
//   const RunResponse response = engine->Run(context, {.action = {"Report"}});

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/execute_context.h"
#include "automation/engine/loader.h"
#include "automation/engine/options.h"
#include "base/keyed_locks.h"
#include "base/work_queue.h"

namespace velmor::action {

struct Settings;

inline constexpr ErrorKind kErrTooManyRuns{"too many runs started without waiting"};

struct RunRequest {
  LoadRequest action;
  Payload input = NewPayloadCv({});
  RunVariables variables;
};

struct RunResponse {
  std::string id;
  // The last payload that left the action, if any did, or the run's first error.
  Outcome out;
  // The sets, and the variables of the input, as the run has left them.
  RunVariables variables;
  Properties input_variables;
};

// All methods may be called from any thread.
class Manager {
 public:
  // Makes the data folder, and then a manager.
  static Result<std::unique_ptr<Manager>> Create(ManagerOptions options);
  explicit Manager(ManagerOptions options);

  // Destroys, and waits for the runs of Start(). Those of Run() must have returned.
  ~Manager();

  // Runs an action to its end, on the calling thread as far as possible.
  RunResponse Run(const Context& context, RunRequest request);

  // Starts a run that nobody waits for, and gives its identifier. Its outcome is only logged. Such
  // runs go on a bounded number at a time, and the others wait their turn in the order they came,
  // listed and cancelled as runs under way. Fails with kErrTooManyRuns, starting nothing, when the
  // bound of those that wait is reached.
  Result<std::string> Start(RunRequest request);

  // The runs under way, nested ones included; null for any other identifier.
  std::shared_ptr<ExecuteContext> GetExecuteContext(std::string_view id) const;
  std::vector<std::string> GetExecuteContextIdList() const;

  // Makes later runs read every file anew. Runs under way keep what they have loaded.
  void ClearCache();

  // Cancels every run and closes the general managers, without waiting for the runs to end.
  void Destroy();

  // The component specification document, with the installed plug-ins.
  Result<std::string> GetComponentFullSpec();

 private:
  friend class Worker;

  template <typename T>
  using Table = std::map<std::string, T, std::less<>>;

  std::shared_ptr<ExecuteContext> Register(const Context& context,
                                           const ExecuteContext* caller = nullptr);
  void Unregister(const ExecuteContext& run);
  RunResponse Execute(ExecuteContext& run, RunRequest request);
  Outcome ExecuteMainAction(ExecuteContext& run, const LoadRequest& request, Payload input);

  Result<std::shared_ptr<const ActionInfo>> Load(const LoadRequest& request) const;
  std::shared_ptr<const Settings> GetSettings() const;
  Result<expression::Expression> NewExpression(std::string_view text);
  Result<std::shared_ptr<GeneralManager>> GetGeneralManager(std::string_view id,
                                                            const GeneralManager::Factory& factory);

  const ManagerOptions options_;
  const std::string user_agent_;

  // Never held for long.
  mutable std::mutex mutex_;
  Table<std::shared_ptr<ExecuteContext>> runs_;
  std::shared_ptr<Loader> loader_;
  std::shared_ptr<const Settings> settings_;
  Table<expression::Expression> expressions_;

  // Held while files are read and general managers are made or cleared; taken before `mutex_`.
  std::mutex upkeep_mutex_;
  Table<std::shared_ptr<GeneralManager>> general_managers_;
  std::optional<std::string> specification_;

  // The storage folders' locks, by path.
  KeyedLocks storage_locks_;

  // The runs of Start(), which end with the engine.
  CancelableContext unattended_context_ = Context().WithCancel();
  WorkQueue unattended_runs_;  // Last, so that its runs end before the members that they use.
};

}  // namespace velmor::action
