// One worker of a component in a run. It applies the component's mappings around each call of the
// executor (worker.cc), and is the Helper that the executor is given (worker_services.cc).

#pragma once

#include <map>

#include "automation/engine/manager.h"
#include "automation/engine/nesting_check.h"
#include "automation/engine/pipeline.h"
#include "automation/engine/scope.h"
#include "base/call_stack.h"

namespace velmor::action {

class Worker final : public Helper {
 public:
  Worker(Manager& manager, ExecuteContext& run, Pipeline& pipeline, Stage& stage);

  // Serves payloads until the stage's input ends; see Pipeline::Work. Throws nothing.
  Result<Stage*> Work();

  const Context& GetContext() const override { return pipeline_.GetContext(); }
  const Properties& GetProperties() const override { return properties_; }
  const std::string& ExecuteContextId() const override { return run_.GetId(); }
  bool IsApp() const override { return !action_.origin.app_id.empty(); }
  bool UpdatedByBaseProperty() const override { return component_.base != nullptr; }

  Result<PulledPayload> PullPayload() override { return Pull(/*variables_only=*/true); }
  Status PostPayload(Payload output, Payload& input) override;
  Result<std::optional<Payload>> CallAction(std::string_view action_id, Payload& input,
                                            RunVariables& variables) override;

  Result<expression::Expression> NewExpression(std::string_view text) override;
  Value VariableSet(const Payload* payload) const override;
  Result<Value> Eval(const expression::Expression& expression, Payload* payload,
                     Object extra) override;

  const std::string& DataRoot() const override { return data_root_; }
  std::string ActionStoragePath(std::string_view name) const override;
  std::string ComponentStoragePath(std::string_view name) const override;
  std::string PropertyStoragePath(std::string_view name) const override;
  Result<KeyedLocks::Held> LockActionStorage() override;
  Result<KeyedLocks::Held> LockComponentStorage() override;
  Result<KeyedLocks::Held> LockPropertyStorage() override;

  const RunLog& Log() const override { return run_.log_; }
  void LogProperties(const Payload& payload, std::string_view base_category,
                     std::string_view prefix, bool variables_only) const override;

  std::optional<std::string> LookupIdMap(std::string_view category,
                                         std::string_view id) const override;
  Result<std::string> DecryptPassword(std::string_view encrypted) const override;
  const std::string& UserAgent() const override { return manager_.user_agent_; }
  std::shared_ptr<const ProxyConfig> GetProxyConfig() const override;
  std::shared_ptr<const http::ProxyChooser> GetProxyFunc() const override;
  Status BusPublish(const bus::Outgoing& message) override;
  Result<bus::Reply> BusRequest(const bus::Outgoing& message) override;
  Result<std::shared_ptr<GeneralManager>> GetGeneralManager(
      std::string_view id, const GeneralManager::Factory& factory) override;

 private:
  Result<Stage*> ServePayloads();
  Result<PulledPayload> Pull(bool variables_only);
  Result<Stage*> Post(Payload output, Payload& input, Pipeline::Sender sender);
  Status ApplyPreMappings(Payload& input, bool& properties_changed);
  Status ApplyPostMappings(Payload& output, Payload& input);
  Result<Value> Evaluate(Scope& scope, const Mapping& mapping);

  // Tells whoever waits for the run what has become of its input, if this worker took it.
  void ReportInput(const Payload& input);

  // Assigns to a variable such as "cv.Name", or logs for one such as "log.Info".
  Status Assign(Scope& scope, std::string_view variable, Value value) const;
  Status LogVariable(std::string_view level_name, const Value& value) const;
  // The abort and the stack on which it was caught, as one block of the run's log.
  void LogAbort(const Error& error, const CallStack& stack) const;

  // The run's log under `base_category` and the component's identifier.
  RunLog ComponentLog(std::string_view base_category) const;

  Manager& manager_;
  ExecuteContext& run_;
  Pipeline& pipeline_;
  Stage& stage_;
  const ActionInfo& action_;
  const ComponentInfo& component_;
  const std::string data_root_;
  Properties properties_;
  const WorkerSets sets_;
  std::map<const Mapping*, NestingCheck> nesting_checks_;
};

}  // namespace velmor::action
