#include "automation/engine/manager.h"

#include "automation/engine/pipeline.h"
#include "automation/engine/plugin_specification.h"
#include "automation/engine/settings.h"
#include "automation/engine/worker.h"
#include "base/file.h"
#include "base/handle.h"
#include "base/text.h"
#include "base/uuid.h"

namespace velmor::action {
namespace {

constexpr size_t kRunIdLength = 8;
constexpr size_t kMaxRememberedExpressions = 1024;
// Runs that nobody waits for each hold a thread while they go on, so only so many go on at once
// and so many more wait for their turn; a burst beyond that is refused rather than let grow into
// thousands of threads.
constexpr size_t kUnattendedRunsAtOnce = 256;
constexpr size_t kUnattendedRunsWaiting = 1024;

// The leading "1.2.3" of a version, or a stand-in when it does not begin so.
std::string UserAgentVersion(std::string_view version) {
  std::vector<std::string_view> numbers;
  do {
    numbers.push_back(ConsumeWhile(version, IsDigit));
    if (numbers.back().empty()) break;
    if (numbers.size() == 3) return Join(numbers, ".");
  } while (ConsumePrefix(version, "."));
  return "9.9.9";
}

// Gives the values of an event trigger a real time and the names behind their identifiers.
void DescribeEvent(Properties& values, const Settings& settings) {
  if (values.GetString("TriggerType") != "Event") return;
  if (const auto timestamp = values.GetDate("Timestamp")) values.Set("Timestamp", *timestamp);

  for (const std::string thing : {"Area", "Layer", "Kind", "PhysicalDevice"}) {
    const std::optional<std::string> id = values.GetString(thing + "Id");
    const std::optional<std::string> name =
        id ? settings.LookupIdMap(thing + "Id", *id) : std::nullopt;
    values.Set(thing + "Name", name.value_or("Unknown"));
  }
}

}  // namespace

Result<std::unique_ptr<Manager>> Manager::Create(ManagerOptions options) {
  if (options.data_folder.ends_with('/')) options.data_folder.pop_back();
  if (!options.data_folder.empty()) {
    if (const Status made = MakeFolders(options.data_folder); !made) {
      const Error error = made.error().Wrap("failed to Mkdir");
      options.logger.Error("{}", error);
      return error;
    }
  }
  return std::make_unique<Manager>(std::move(options));
}

Manager::Manager(ManagerOptions options)
    : options_(std::move(options)),
      user_agent_("Velmor-HTTPRequest/" + UserAgentVersion(options_.version)),
      unattended_runs_(kUnattendedRunsAtOnce, kUnattendedRunsWaiting) {
  ClearCache();
}

Manager::~Manager() {
  Destroy();
  unattended_context_.Cancel();  // Also those started since.
}

RunResponse Manager::Run(const Context& context, RunRequest request) {
  return Execute(*Register(context), std::move(request));
}

Result<std::string> Manager::Start(RunRequest request) {
  // Registered before it is queued, so that a run that waits for its turn can be seen and
  // cancelled; a cancelled one ends as soon as its turn comes.
  const std::shared_ptr<ExecuteContext> run = Register(unattended_context_);
  const bool queued =
      unattended_runs_.Add([this, run, request = std::move(request)](const Context&) mutable {
        Execute(*run, std::move(request));
      });
  if (!queued) {
    Unregister(*run);
    return kErrTooManyRuns;
  }
  return run->GetId();
}

std::shared_ptr<ExecuteContext> Manager::Register(const Context& context,
                                                  const ExecuteContext* caller) {
  while (true) {
    const auto run = std::make_shared<ExecuteContext>(context, NewId().substr(0, kRunIdLength),
                                                      options_.logger, caller);
    const std::lock_guard lock(mutex_);
    if (runs_.emplace(run->GetId(), run).second) return run;
  }
}

void Manager::Unregister(const ExecuteContext& run) {
  const std::lock_guard lock(mutex_);
  runs_.erase(run.GetId());
}

RunResponse Manager::Execute(ExecuteContext& run, RunRequest request) {
  const ScopeExit forget([&] { Unregister(run); });
  const bool is_root = run.depth_ == 0;
  if (is_root) {
    const std::string& name = request.action.action_id;
    run.log_.Info("Starting Action: {}", name.empty() ? "Dynamic Action (custom-defined)" : name);
  }

  const std::shared_ptr<const Settings> settings = GetSettings();
  run.hub_ = settings->hub;
  run.variables_ = std::move(request.variables);
  run.input_variables_ = request.input.variables;
  DescribeEvent(run.variables_.trigger_values, *settings);

  Outcome out = CatchExceptions(
      [&] { return ExecuteMainAction(run, request.action, std::move(request.input)); });
  if (!out) out = out.error().Wrap("failed to execute");

  if (is_root) run.log_.Info("Action Ended");
  return {run.GetId(), std::move(out), std::move(run.variables_), std::move(run.input_variables_)};
}

Outcome Manager::ExecuteMainAction(ExecuteContext& run, const LoadRequest& request, Payload input) {
  const Result<std::shared_ptr<const ActionInfo>> action = Load(request);
  if (!action) {
    run.log_.Error("{}", action.error());
    return action.error();
  }

  const Duration timeout = (*action)->properties.GetDurationDefault("Timeout", 0);
  Pipeline pipeline(
      timeout > 0s ? run.context_.WithTimeout(timeout) : run.context_, *action, run.log_,
      [this](const std::string& id) { return Load({.action_id = id}); },
      [this, &run](Pipeline& owner, Stage& stage) {
        return Worker(*this, run, owner, stage).Work();
      });
  return pipeline.Run(std::move(input));
}

std::shared_ptr<ExecuteContext> Manager::GetExecuteContext(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto found = runs_.find(id);
  return found != runs_.end() ? found->second : nullptr;
}

std::vector<std::string> Manager::GetExecuteContextIdList() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, run] : runs_) ids.push_back(id);
  return ids;
}

void Manager::ClearCache() {
  const std::lock_guard upkeep(upkeep_mutex_);
  auto settings = std::make_shared<const Settings>(LoadSettings(options_));
  {
    const std::lock_guard lock(mutex_);
    loader_ = std::make_shared<Loader>(options_);
    settings_ = std::move(settings);
  }
  for (const auto& [id, shared] : general_managers_) {
    if (const Status cleared = shared->ClearCache(); !cleared) {
      options_.logger.Warn("failed to clear cache general manager: {}: {}", id, cleared.error());
    }
  }
  specification_.reset();
}

void Manager::Destroy() {
  for (const std::string& id : GetExecuteContextIdList()) {
    if (const auto run = GetExecuteContext(id)) run->Cancel();
  }
  const std::lock_guard upkeep(upkeep_mutex_);
  for (const auto& [id, shared] : std::exchange(general_managers_, {})) {
    if (const Status closed = shared->Close(); !closed) {
      options_.logger.Warn("failed to close general manager: {}: {}", id, closed.error());
    }
  }
}

Result<std::string> Manager::GetComponentFullSpec() {
  const std::lock_guard upkeep(upkeep_mutex_);
  if (!specification_) {
    specification_ = AddPluginSpecifications(TRY(options_.specification()), options_.plugin_folder,
                                             options_.logger);
  }
  return *specification_;
}

Result<std::shared_ptr<const ActionInfo>> Manager::Load(const LoadRequest& request) const {
  std::unique_lock lock(mutex_);
  const std::shared_ptr<Loader> loader = loader_;
  lock.unlock();
  return TRY(loader->LoadAction(request), "failed to compile");
}

std::shared_ptr<const Settings> Manager::GetSettings() const {
  const std::lock_guard lock(mutex_);
  return settings_;
}

Result<expression::Expression> Manager::NewExpression(std::string_view text) {
  std::unique_lock lock(mutex_);
  if (const auto known = expressions_.find(text); known != expressions_.end()) return known->second;
  lock.unlock();

  const expression::Expression expression = TRY(options_.language.Compile(text));
  lock.lock();
  // Mappings can compose a new text for every payload.
  if (expressions_.size() >= kMaxRememberedExpressions) expressions_.clear();
  expressions_.emplace(text, expression);
  return expression;
}

Result<std::shared_ptr<GeneralManager>> Manager::GetGeneralManager(
    std::string_view id, const GeneralManager::Factory& factory) {
  const std::lock_guard upkeep(upkeep_mutex_);
  auto found = general_managers_.find(id);
  if (found == general_managers_.end()) found = general_managers_.emplace(id, TRY(factory())).first;
  return found->second;
}

}  // namespace velmor::action
