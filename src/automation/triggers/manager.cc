#include "automation/triggers/manager.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "automation/triggers/legacy_store.h"
#include "automation/triggers/reading_check.h"
#include "base/handle.h"

namespace velmor::triggers {
namespace {

// Also the most rows of one transaction.
constexpr size_t kQueueCapacity = 8192;

// Its sender may post it again.
Error DroppedError() {
  return Error(kErrNotStored, "failed to insert db: the reading was dropped before it was handled");
}

}  // namespace

Result<std::unique_ptr<Manager>> Manager::Start(const Context& context, ManagerOptions options) {
  std::optional<readings::Store> store;
  if (!options.store_file.empty()) {
    store = TRY(readings::Store::Open(options.store_file), "failed to initialize storedb");
  }
  TRY(MakeTriggerFolders(options.source_folder), "failed to mkdir");
  ConvertLegacyStore(options.logger);

  auto manager = std::make_unique<Manager>(context, std::move(options), std::move(store));
  manager->Reload();
  TRY(manager->scheduler_.Start());
  TRY(manager->command_task_.Spawn(
      [&self = *manager](const Context& /*context*/) { self.ServeCommands(); }));
  return manager;
}

Manager::Manager(const Context& context, ManagerOptions options,
                 std::optional<readings::Store> store)
    : context_(context.WithCancel()),
      longest_evaluation_(options.longest_evaluation),
      logger_(options.logger),
      source_folder_(std::move(options.source_folder)),
      store_(std::move(store)),
      requester_(logger_, std::move(options.transport), options.limits),
      services_{context_, logger_, *options.clock, requester_},
      scheduler_(*options.clock),
      commands_(kQueueCapacity) {}

Status Manager::PostEvent(const Value& record, Sender sender) {
  TRY(context_.Check());
  return Post(TRY(CheckReading(record)), sender);
}

Status Manager::PostEvents(std::span<const Value> records) {
  const auto none_stored = [&](const Error& error) {
    std::vector<size_t> positions(records.size());
    std::iota(positions.begin(), positions.end(), 0);
    return error.With(NotStoredDetail(std::move(positions)));
  };
  if (const Status open = context_.Check(); !open) return none_stored(open.error());
  std::vector<SharedReading> checked;
  for (const Value& record : records) {
    Result<readings::Reading> reading = CheckReading(record);
    if (!reading) return none_stored(reading.error());
    checked.push_back(std::make_shared<const readings::Reading>(std::move(*reading)));
  }

  // A manager that stops part way takes no more, but commits what it has taken.
  std::vector<Outcome> outcomes(checked.size());
  size_t queued = 0;
  for (; queued < checked.size(); ++queued) {
    Status taken = requester_.AwaitRoom(context_);
    if (taken) taken = Enqueue(std::move(checked[queued]), &outcomes[queued]);
    if (!taken) {
      for (size_t position = queued; position < outcomes.size(); ++position) {
        outcomes[position].status = taken;
      }
      break;
    }
  }
  // The sender hears of a failure only once all that it sent has been handled.
  for (size_t position = 0; position < queued; ++position) outcomes[position].settled.Wait();

  std::optional<Error> first_failure;
  std::vector<size_t> not_stored;
  for (size_t position = 0; position < outcomes.size(); ++position) {
    const Status& outcome = outcomes[position].status;
    if (outcome) continue;
    if (!first_failure) first_failure = outcome.error();
    not_stored.push_back(position);
  }
  if (!first_failure) return {};
  return first_failure->With(NotStoredDetail(std::move(not_stored)));
}

Status Manager::RepostEventsById(int64_t start, int64_t end, RepostTime time) {
  if (!store_) return Error("no available StoreManager");

  // Each repost adds a row, which a range that reaches too far must not feed on.
  const int64_t last = TRY(store_->LastRowId());
  for (int64_t id = start; id <= end; ++id) {
    std::optional<readings::Reading> reading;
    if (id <= last) reading = TRY(store_->Find(id));
    if (!reading) return Errorf("no row: {}", id);

    if (time == RepostTime::kNow) reading->timestamp = services_.clock.Now().Utc();
    TRY(Post(std::move(*reading), Sender::kWaiting));
  }
  return {};
}

Status Manager::ReloadAll() { return Submit(nullptr, Sender::kWaiting); }

void Manager::Close() {
  context_.Cancel();
  commands_.Close();
  command_task_.Stop();
  AwaitIdle();
  scheduler_.Close();
  requester_.Close();
}

Status Manager::Post(readings::Reading reading, Sender sender) {
  if (sender == Sender::kWaiting) TRY(requester_.AwaitRoom(context_));
  return Submit(std::make_shared<const readings::Reading>(std::move(reading)), sender);
}

Status Manager::Submit(SharedReading reading, Sender sender) {
  if (sender == Sender::kWaiting && reading != nullptr) {
    if (std::optional<Status> served = ServeAtOnce(reading)) return std::move(*served);
  }
  if (sender == Sender::kGone) return Enqueue(std::move(reading), nullptr);
  Outcome outcome;
  TRY(Enqueue(std::move(reading), &outcome));
  return AwaitCommit(outcome);
}

// The sender's own thread does the work when nothing is under way or queued, which spares waking
// the command task and waiting for it to run. The order stays that of arrival: a reading that finds
// others before it takes its place behind them.
std::optional<Status> Manager::ServeAtOnce(SharedReading& reading) {
  {
    const std::lock_guard lock(turn_mutex_);
    if (serving_ || queued_ > 0) return std::nullopt;
    if (Status open = context_.Check(); !open) return open;
    serving_ = true;
  }
  const ScopeExit give_back([this] { GiveTurn(0); });
  Outcome outcome;
  Command command(std::move(reading), &outcome);
  TakeReadings(std::span(&command, 1));
  return AwaitCommit(outcome);
}

Status Manager::Enqueue(SharedReading reading, Outcome* outcome) {
  TRY(context_.Check());
  {
    const std::lock_guard lock(turn_mutex_);
    ++queued_;
  }
  // A command that the channel refuses is dropped unsettled, and so tells its sender.
  if (!commands_.Send(context_, Command(std::move(reading), outcome))) {
    GiveBack();
    return kErrCanceled;
  }
  return {};
}

void Manager::TakeTurn() {
  std::unique_lock lock(turn_mutex_);
  turn_free_.wait(lock, [this] { return !serving_; });
  serving_ = true;
}

void Manager::GiveTurn(size_t served) {
  const std::lock_guard lock(turn_mutex_);
  serving_ = false;
  queued_ -= served;
  turn_free_.notify_all();
}

void Manager::GiveBack() {
  const std::lock_guard lock(turn_mutex_);
  --queued_;
}

void Manager::AwaitIdle() {
  std::unique_lock lock(turn_mutex_);
  turn_free_.wait(lock, [this] { return !serving_; });
}

// Not under the context: the task finishes whatever is in the queue, and the sender must know.
Status Manager::AwaitCommit(Outcome& outcome) {
  outcome.settled.Wait();
  return std::move(outcome.status);
}

Manager::Command& Manager::Command::operator=(Command&& other) noexcept {
  if (this != &other) {
    Drop();
    reading = std::move(other.reading);
    outcome_ = std::exchange(other.outcome_, nullptr);
  }
  return *this;
}

Manager::Command::~Command() { Drop(); }

// Most commands are destroyed settled, or moved from: only a sender still waiting needs the error.
void Manager::Command::Drop() {
  if (outcome_ != nullptr) Settle(DroppedError());
}

void Manager::Command::Settle(Status status) {
  Outcome* const outcome = std::exchange(outcome_, nullptr);
  if (outcome == nullptr) return;
  outcome->status = std::move(status);
  outcome->settled.Notify();
}

void Manager::ServeCommands() {
  while (Result<std::deque<Command>> received = commands_.ReceiveAll(Context())) {
    TakeTurn();
    const ScopeExit give_back([&] { GiveTurn(received->size()); });
    std::vector<Command> readings;
    for (Command& command : *received) {
      if (command.reading != nullptr) {
        readings.push_back(std::move(command));
        continue;
      }
      TakeReadings(readings);
      readings.clear();
      Reload();
      command.Settle({});
    }
    TakeReadings(readings);
  }
}

// Actions query the store, so no trigger fires before the commit; but they may well fire while it
// is synced, which is the most of its time. Only the senders wait for that.
void Manager::TakeReadings(std::span<Command> commands) {
  std::vector<Status> stored = StoreReadings(commands, [&] { EvaluateReadings(commands); });
  for (size_t index = 0; index < commands.size(); ++index) {
    commands[index].Settle(std::move(stored[index]));
  }
}

// The actions that fire together leave together, from one thread.
void Manager::EvaluateReadings(std::span<const Command> commands) {
  const ActionRequester::Batch firings(requester_);
  const Context bounded = context_.WithTimeout(longest_evaluation_);
  const Services services{bounded, services_.logger, services_.clock, services_.requester};
  for (const Command& command : commands) {
    const auto found = triggers_by_layer_.find(command.reading->origin.layer_id);
    if (found == triggers_by_layer_.end()) continue;
    for (EventTrigger* trigger : found->second) trigger->Handle(services, command.reading);
  }
}

std::vector<Status> Manager::StoreReadings(std::span<const Command> commands,
                                           const std::function<void()>& on_visible) const {
  std::vector<Status> outcomes(commands.size());
  if (!store_ || commands.empty()) {
    on_visible();
    return outcomes;
  }

  std::vector<const readings::Reading*> rows;
  rows.reserve(commands.size());
  for (const Command& command : commands) rows.push_back(command.reading.get());

  const std::vector<Result<int64_t>> inserted = store_->InsertAll(rows, on_visible);
  for (size_t index = 0; index < inserted.size(); ++index) {
    if (inserted[index]) continue;
    outcomes[index] = inserted[index].error().Wrap("failed to insert db").WithKind(kErrNotStored);
    logger_.Error("{}", outcomes[index].error());
  }
  return outcomes;
}

void Manager::Reload() {
  logger_.Info("(re)load all triggers");
  LoadedTriggers loaded = LoadAllTriggers(logger_, source_folder_, services_.clock.Now());
  ReplaceEventTriggers(std::move(loaded.events));
  ReplaceTimers(std::move(loaded.timers));
  if (store_) SeedConditions();
}

void Manager::ReplaceEventTriggers(std::vector<EventTrigger> triggers) {
  triggers_by_layer_.clear();
  event_triggers_ = std::move(triggers);
  for (EventTrigger& trigger : event_triggers_) {
    for (const std::string& layer : trigger.Layers()) triggers_by_layer_[layer].push_back(&trigger);
  }
}

void Manager::ReplaceTimers(std::vector<ScheduledTimer> timers) {
  for (const cron::Scheduler::EntryId entry : timer_entries_) scheduler_.Remove(entry);
  timer_entries_.clear();

  for (ScheduledTimer& scheduled : timers) {
    auto job = [this, timer = std::move(scheduled.timer)](const Context& /*context*/) {
      timer.Run(services_);
    };
    // A timer fires as often as it is set to: its own "SkipStillRunning" says whether a firing
    // waits for the action of the last one.
    timer_entries_.push_back(scheduler_.Add(std::move(scheduled.schedule), std::move(job), {},
                                            cron::Scheduler::Overlap::kAllowed));
  }
}

void Manager::SeedConditions() {
  std::set<std::string> layers;
  for (const EventTrigger& trigger : event_triggers_) layers.merge(trigger.OrdinaryLayers());

  for (const std::string& layer : layers) {
    Result<std::optional<readings::Reading>> last = store_->LastOfLayer(layer);
    if (!last) logger_.Error("failed to getLastLayerData: {}", last.error());
    if (!last || !last->has_value()) continue;

    const auto reading = std::make_shared<const readings::Reading>(std::move(**last));
    for (EventTrigger* trigger : triggers_by_layer_.at(layer)) trigger->Seed(reading);
  }
}

}  // namespace velmor::triggers
