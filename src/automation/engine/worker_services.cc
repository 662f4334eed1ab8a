#include "automation/engine/settings.h"
#include "automation/engine/worker.h"
#include "base/handle.h"
#include "base/path.h"
#include "platform/bus/client.h"

namespace velmor::action {
namespace {

// Nothing else stops an action that calls itself. If it does so from several workers, the number of
// runs, and of threads, doubles with each level long before any of them is too deep.
constexpr int kMaxRunDepth = 100;
constexpr int kMaxNestedRuns = 1000;

// A nested run goes on where its caller's expression stands on the stack, which may be deep
// already.
constexpr int kRunsOnOneStack = 4;

constexpr ErrorKind kErrNoBus{"message broker is unavailable"};

Status OnFreshStack(const std::function<void()>& function) {
  TaskGroup task;
  TRY(task.Spawn([&](const Context&) { function(); }));
  return task.Wait();
}

}  // namespace

Result<std::optional<Payload>> Worker::CallAction(std::string_view action_id, Payload& input,
                                                  RunVariables& variables) {
  if (variables.trigger_values.IsExist("TriggerType")) {
    variables.trigger_values.Set("TriggerType", "InternalCall");
  }
  if (run_.depth_ >= kMaxRunDepth) {
    return Errorf("actions are called more than {} deep", kMaxRunDepth);
  }
  const ScopeExit uncount([&] { --run_.root_.nested_runs_; });
  if (++run_.root_.nested_runs_ > kMaxNestedRuns) {
    return Errorf("more than {} called actions are running at once", kMaxNestedRuns);
  }

  RunResponse response;
  const auto execute = [&] {
    response =
        manager_.Execute(*manager_.Register(GetContext(), &run_),
                         {{.action_id = action_.origin.Sibling(action_id)}, input, variables});
  };
  if ((run_.depth_ + 1) % kRunsOnOneStack == 0) {
    TRY(OnFreshStack(execute));
  } else {
    execute();
  }

  input.variables = std::move(response.input_variables);
  variables = std::move(response.variables);
  if (!response.out) TRY(GetContext().Check());
  return std::move(response.out);
}

Result<expression::Expression> Worker::NewExpression(std::string_view text) {
  return manager_.NewExpression(text);
}

Value Worker::VariableSet(const Payload* payload) const { return Scope::Snapshot(sets_, payload); }

Result<Value> Worker::Eval(const expression::Expression& expression, Payload* payload,
                           Object extra) {
  return Scope(*this, sets_, payload).Eval(expression, std::move(extra));
}

std::string Worker::ActionStoragePath(std::string_view name) const {
  return JoinPath(ConfinePath(DataCanonicalPath("storage/action"), action_.origin.id), name);
}

std::string Worker::ComponentStoragePath(std::string_view name) const {
  return JoinPath(ConfinePath(ActionStoragePath({}), component_.id), name);
}

std::string Worker::PropertyStoragePath(std::string_view name) const {
  if (!UpdatedByBaseProperty()) return ComponentStoragePath(name);
  // Named by the base properties' whole name, so that two of one last name, such as user-a/mail
  // and user-b/mail, keep their files apart; one without folders keeps the folder it always had.
  return JoinPath(ConfinePath(DataCanonicalPath("storage/bases"), component_.base->storage_name),
                  name);
}

Result<KeyedLocks::Held> Worker::LockActionStorage() {
  return manager_.storage_locks_.Acquire(GetContext(), CleanPath(ActionStoragePath({})));
}

Result<KeyedLocks::Held> Worker::LockComponentStorage() {
  return manager_.storage_locks_.Acquire(GetContext(), CleanPath(ComponentStoragePath({})));
}

Result<KeyedLocks::Held> Worker::LockPropertyStorage() {
  return manager_.storage_locks_.Acquire(GetContext(), CleanPath(PropertyStoragePath({})));
}

std::optional<std::string> Worker::LookupIdMap(std::string_view category,
                                               std::string_view id) const {
  return manager_.GetSettings()->LookupIdMap(category, id);
}

Result<std::string> Worker::DecryptPassword(std::string_view encrypted) const {
  return manager_.options_.Decrypt(encrypted);
}

std::shared_ptr<const ProxyConfig> Worker::GetProxyConfig() const {
  return manager_.GetSettings()->proxy_config;
}

std::shared_ptr<const http::ProxyChooser> Worker::GetProxyFunc() const {
  return manager_.GetSettings()->proxy_chooser;
}

Status Worker::BusPublish(const bus::Outgoing& message) {
  if (manager_.options_.bus == nullptr) return kErrNoBus;
  return manager_.options_.bus->Publish(GetContext(), message);
}

Result<bus::Reply> Worker::BusRequest(const bus::Outgoing& message) {
  if (manager_.options_.bus == nullptr) return kErrNoBus;
  return manager_.options_.bus->Request(GetContext(), message);
}

Result<std::shared_ptr<GeneralManager>> Worker::GetGeneralManager(
    std::string_view id, const GeneralManager::Factory& factory) {
  return manager_.GetGeneralManager(id, factory);
}

}  // namespace velmor::action
