// Moves the payloads of one run between its components.
//
// Each component is a stage: a queue of one payload, and up to ThreadCount workers that take from
// it. Stages overlap, and a slow one holds back those before it. A stage's input closes once
// everything that could still send to it has finished, and the run ends when no worker is left.
//
// Threads are spent only where stages really overlap. A worker starts when a payload finds nobody
// waiting for it, and a worker that hands on its last payload becomes the receiver's worker itself.
// An action that passes one payload down the line thus runs wholly on its caller's thread.

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "automation/engine/definition.h"
#include "base/task.h"

namespace velmor::action {

class ActionInstance;
class Stage;

// Where a payload is sent: to a stage, out of the run, or else nowhere.
struct Destination {
  Stage* stage = nullptr;
  bool leaves_run = false;
};

// One component within one instance of its action.
class Stage {
 public:
  Stage(ActionInstance& owner, const ComponentInfo& info) : action(owner), component(info) {}

  ActionInstance& action;
  const ComponentInfo& component;

 private:
  friend class ActionInstance;
  friend class Pipeline;

  Destination next_;

  // The actions that this stage's payloads have been sent into, by identifier.
  std::mutex routing_mutex_;
  std::map<std::string, std::unique_ptr<ActionInstance>> sub_actions_;

  // Guarded by the pipeline's mutex.
  std::optional<Payload> queued_;
  std::condition_variable filled_;
  std::condition_variable emptied_;
  int64_t workers_ = 0;
  int64_t waiting_workers_ = 0;
  size_t finished_sub_actions_ = 0;
  bool closed_ = false;
};

// An action as it runs: the main one, or one that a flow directive has started.
class ActionInstance {
 public:
  // `exit` is where its last component sends, and `starter` is null for the main action.
  ActionInstance(std::shared_ptr<const ActionInfo> definition, Destination exit, Stage* starter);

  const std::shared_ptr<const ActionInfo> info;
  Properties properties;  // "ap", guarded like the run's other variable sets.

 private:
  friend class Pipeline;

  std::deque<Stage> stages_;
  Stage* const starter_;
};

class Pipeline {
 public:
  // Loads the action that a flow directive names.
  using Load = std::function<Result<std::shared_ptr<const ActionInfo>>(const std::string& id)>;
  // The life of one worker: it takes from its stage until the input ends. It gives what its last
  // Send() gave.
  using Work = std::function<Result<Stage*>(Pipeline& pipeline, Stage& stage)>;

  Pipeline(const Context& context, std::shared_ptr<const ActionInfo> action, RunLog log, Load load,
           Work work);

  // Passes `input` through the action, and gives the last payload that left it, or the first error.
  Outcome Run(Payload input);

  // Ends with the first error.
  const Context& GetContext() const { return context_; }

  // Whether `stage` is the one that receives the run's input.
  bool IsEntry(const Stage& stage) const { return &stage == &main_.stages_.front(); }

  // Waits for the stage's next payload; none once its input has ended.
  Result<std::optional<Payload>> Take(Stage& stage);

  // Sends a payload on by its flow directive, waiting for room. A `sender` that will next call
  // Take() says so, and may then be given a stage: its own input has ended, and its thread is to
  // work on that stage instead.
  enum class Sender { kGoesOn, kTakesNext };
  Result<Stage*> Send(Stage& from, Payload payload, Sender sender);

 private:
  Result<Destination> FindComponent(Stage& from, const std::string& id) const;
  Result<Destination> FindSubAction(Stage& from, const Flow& flow);
  Result<Stage*> Deliver(const Stage& from, Destination to, Payload payload, Sender sender);
  void WorkFrom(Stage& first);
  void Retire(Stage& stage);
  void Fail(const Error& error);

  const CancelableContext context_;
  const RunLog log_;
  const Load load_;
  const Work work_;
  ActionInstance main_;

  std::mutex mutex_;
  std::optional<Payload> output_;
  std::optional<Error> failure_;

  std::optional<TaskGroup> threads_;  // Made when the first is needed.
};

}  // namespace velmor::action
