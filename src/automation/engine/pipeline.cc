#include "automation/engine/pipeline.h"

#include <vector>

namespace velmor::action {

ActionInstance::ActionInstance(std::shared_ptr<const ActionInfo> definition, Destination exit,
                               Stage* starter)
    : info(std::move(definition)), properties(info->properties), starter_(starter) {
  Stage* previous = nullptr;
  for (const ComponentInfo& component : info->components) {
    Stage& stage = stages_.emplace_back(*this, component);
    if (previous != nullptr) previous->next_.stage = &stage;
    previous = &stage;
  }
  stages_.back().next_ = exit;
}

Pipeline::Pipeline(const Context& context, std::shared_ptr<const ActionInfo> action, RunLog log,
                   Load load, Work work)
    : context_(context.WithCancel()),
      log_(std::move(log)),
      load_(std::move(load)),
      work_(std::move(work)),
      main_(std::move(action), {.leaves_run = true}, nullptr) {}

Outcome Pipeline::Run(Payload input) {
  Stage& entry = main_.stages_.front();
  entry.queued_ = std::move(input);
  entry.closed_ = true;
  entry.workers_ = 1;
  WorkFrom(entry);

  if (threads_) {
    if (const Status joined = threads_->Wait(); !joined) Fail(joined.error());
  }
  if (failure_) return *failure_;
  return std::move(output_);
}

Result<std::optional<Payload>> Pipeline::Take(Stage& stage) {
  std::unique_lock lock(mutex_);
  ++stage.waiting_workers_;
  context_.Wait(lock, stage.filled_, [&] { return stage.queued_ || stage.closed_; }).Ignore();
  --stage.waiting_workers_;

  // Checked even when there was no need to wait: after a failure upstream, the end of the input
  // must not pass for a complete stream, or a component would commit half of one.
  TRY(context_.Check());
  stage.emptied_.notify_one();
  return std::exchange(stage.queued_, std::nullopt);
}

Result<Stage*> Pipeline::Send(Stage& from, Payload payload, Sender sender) {
  const Flow flow = TRY(payload.GetFlow());
  if (flow.type == FlowType::kNext) return Deliver(from, from.next_, std::move(payload), sender);

  const Destination to = TRY(flow.type == FlowType::kGoto ? FindComponent(from, flow.target)
                                                          : FindSubAction(from, flow));
  payload.DeleteFlow();
  if (flow.type == FlowType::kParallel) TRY(Deliver(from, from.next_, payload, Sender::kGoesOn));
  return Deliver(from, to, std::move(payload), sender);
}

Result<Destination> Pipeline::FindComponent(Stage& from, const std::string& id) const {
  // Only within its own action: the last component of a called action leads on into its caller's,
  // and a target found there would skip the rest of the caller's components in between.
  for (Stage* stage = from.next_.stage; stage != nullptr && &stage->action == &from.action;
       stage = stage->next_.stage) {
    if (stage->component.id == id) return Destination{.stage = stage};
  }
  for (const ComponentInfo& component : from.action.info->components) {
    if (component.id == id) return Errorf("cannot post to previous or current component: {}", id);
  }
  return Errorf("post: no such component: {}", id);
}

Result<Destination> Pipeline::FindSubAction(Stage& from, const Flow& flow) {
  const std::lock_guard lock(from.routing_mutex_);
  auto found = from.sub_actions_.find(flow.target);
  if (found == from.sub_actions_.end()) {
    const ActionOrigin& origin = from.action.info->origin;
    const std::shared_ptr<const ActionInfo> action = TRY(load_(origin.Sibling(flow.target)));
    for (const Stage* above = &from; above != nullptr; above = above->action.starter_) {
      if (above->action.info->origin.id == action->origin.id) {
        return Errorf("found infinite loop on {}: {}: {}", origin.id, from.component.id,
                      flow.target);
      }
    }

    const Destination exit = flow.type == FlowType::kCall
                                 ? from.next_
                                 : Destination{.leaves_run = flow.type == FlowType::kJump};
    auto instance = std::make_unique<ActionInstance>(action, exit, &from);
    found = from.sub_actions_.emplace(flow.target, std::move(instance)).first;
  }
  return Destination{.stage = &found->second->stages_.front()};
}

Result<Stage*> Pipeline::Deliver(const Stage& from, Destination to, Payload payload,
                                 Sender sender) {
  TRY(context_.Check());
  std::unique_lock lock(mutex_);
  if (to.stage == nullptr) {
    if (to.leaves_run) output_ = std::move(payload);
    return nullptr;
  }

  Stage& stage = *to.stage;
  TRY(context_.Wait(lock, stage.emptied_, [&] { return !stage.queued_; }));
  stage.queued_ = std::move(payload);
  if (stage.waiting_workers_ > 0 || stage.workers_ == stage.component.thread_count) {
    lock.unlock();
    stage.filled_.notify_one();
    return nullptr;
  }

  ++stage.workers_;
  if (sender == Sender::kTakesNext && from.closed_ && !from.queued_) return &stage;
  if (!threads_) threads_.emplace();
  lock.unlock();
  TRY(threads_->Spawn([this, &stage](const Context&) { WorkFrom(stage); }));
  return nullptr;
}

void Pipeline::WorkFrom(Stage& first) {
  // Even a failed allocation must end the run, or the other workers would wait for ever.
  const Status worked = CatchExceptions([&]() -> Status {
    for (Stage* stage = &first; stage != nullptr;) {
      Stage* next = TRY(work_(*this, *stage));
      Retire(*stage);
      stage = next;
    }
    return {};
  });
  if (!worked) Fail(worked.error());
}

// A stage is drained when its input is closed and its workers are gone. That closes the actions it
// has started; when those have finished too, it closes the next stage, or finishes its own action.
void Pipeline::Retire(Stage& stage) {
  const std::lock_guard lock(mutex_);
  if (--stage.workers_ > 0) return;

  std::vector<Stage*> drained = {&stage};
  const auto close = [&](Stage& closing) {
    closing.closed_ = true;
    closing.filled_.notify_all();
    if (closing.workers_ == 0) drained.push_back(&closing);
  };
  while (!drained.empty()) {
    Stage* current = drained.back();
    drained.pop_back();
    for (const auto& [id, action] : current->sub_actions_) close(action->stages_.front());

    while (current != nullptr && current->finished_sub_actions_ == current->sub_actions_.size()) {
      if (current != &current->action.stages_.back()) {
        close(*current->next_.stage);
        break;
      }
      current = current->action.starter_;
      if (current != nullptr) ++current->finished_sub_actions_;
    }
  }
}

void Pipeline::Fail(const Error& error) {
  {
    const std::lock_guard lock(mutex_);
    if (failure_) return;
    failure_ = error;
  }
  log_.Error("{}", error);
  context_.Cancel();
}

}  // namespace velmor::action
