// One run of an action, from its start to its end.

#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "automation/engine/contract/helper.h"

namespace velmor::action {

class ExecuteContext {
 public:
  // `caller` is the run that waits for this one, or null.
  ExecuteContext(const Context& parent, std::string id, const log::Logger& logger,
                 const ExecuteContext* caller)
      : id_(std::move(id)),
        context_(parent.WithCancel()),
        log_(logger, id_),
        depth_(caller != nullptr ? caller->depth_ + 1 : 0),
        root_(caller != nullptr ? caller->root_ : *this) {}

  // Eight hexadecimal digits, unique among the runs under way.
  const std::string& GetId() const { return id_; }

  // Makes the run end with "context canceled". Any thread may call it.
  void Cancel() const { context_.Cancel(); }

 private:
  friend class Manager;
  friend class Worker;

  const std::string id_;
  const CancelableContext context_;
  const RunLog log_;
  const int depth_;       // The number of runs that wait for this one, each for the next.
  ExecuteContext& root_;  // The outermost of those, or this run itself.
  std::atomic<int> nested_runs_ = 0;  // Of a root: those under way below it, at any depth.
  Properties hub_;                    // "loomix"; constant once the run has begun.

  // Guards the sets that workers share: these, and the properties of each action instance.
  // Expressions see snapshots, so it is never held while one is evaluated.
  std::mutex mutex_;
  RunVariables variables_;

  // The variables of the run's input, as the first component's mappings have left them.
  Properties input_variables_;
};

}  // namespace velmor::action
