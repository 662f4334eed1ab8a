/*
 * Gathers the names behind identifiers and merges them into one JSON file. Requests and device
 * lists wait in fields under requests_mutex_, and a single background task takes them round by
 * round until none is left; the scheduled refresh runs beside it. Both paths end in Update, which
 * rewrites the file under file_mutex_ and then tells the action manager.
 */
#include "services/control/idmap/identifier_map.h"

#include <utility>

#include "platform/log/log.h"
#include "services/control/periodic_jobs.h"

namespace velmor::control {
namespace {

constexpr std::string_view kEveryFiveMinutes = "*/5 * * * *";

}  // namespace

void IdentifierMap::Schedule(cron::Scheduler& scheduler) {
  const auto entry = scheduler.Add(
      kEveryFiveMinutes, cron::Precision::kMinutes,
      [this](const Context& context) {
        log::Info("cron: refresh id-name mapping");
        RefreshResources(context);
      },
      std::string(kIdentifierMapping.name));
  if (!entry) log::Error("failed to schedule to refresh id-name mapping: {}", entry.error());
}

http::Middleware IdentifierMap::RefreshAfter(Scope scope) {
  return [this, scope](http::Request& request, const http::Handler& next) {
    // The refresh waits for the reply, so that it reads the names as the handler left them and
    // does not delay the answer.
    request.AfterReply([this, scope](const http::ReplySummary&) { RequestRefresh(scope); });
    return next(request);
  };
}

void IdentifierMap::AppendDevices(const Context& /*context*/, const List& devices) {
  // Every listing of the devices comes here, and a rewrite costs far more than a listing.
  const std::lock_guard lock(requests_mutex_);
  // Replaces a list that no task has taken yet.
  listed_devices_ = devices;
  StartWorking();
}

void IdentifierMap::RequestRefresh(Scope scope) {
  const std::lock_guard lock(requests_mutex_);
  requested_.insert(scope);
  StartWorking();
}

void IdentifierMap::StartWorking() {
  // The running task must pass through TakeWork again before it ends, and will find the new
  // request there.
  if (refreshing_) return;
  const Status started = tasks_.Spawn([this](const Context& context) {
    // All that was asked for is done in one round, so that none of it waits on the rest for good.
    while (std::optional<Work> next = TakeWork()) {
      for (const Scope scope : next->scopes) Refresh(context, scope);
      if (next->devices) RecordDevices(context, *next->devices);
    }
  });
  // The new task's first TakeWork blocks on the mutex that the caller holds, so this write cannot
  // undo the task's own. If no task could be started, the flag stays false and the work is kept
  // for the next request to try again.
  refreshing_ = Logged(started).has_value();
}

std::optional<IdentifierMap::Work> IdentifierMap::TakeWork() {
  const std::lock_guard lock(requests_mutex_);
  // Looking for work and clearing the flag happen under one lock. A request therefore either is
  // seen here or finds the flag false and starts a task; none falls between.
  refreshing_ = !requested_.empty() || listed_devices_;
  if (!refreshing_) return std::nullopt;
  // The exchange empties both fields. A mere move would leave the optional engaged, and the task
  // would loop without end.
  return Work{std::exchange(requested_, {}), std::exchange(listed_devices_, std::nullopt)};
}

void IdentifierMap::Refresh(const Context& context, Scope scope) {
  switch (scope) {
    case Scope::kResources:
      return RefreshResources(context);
    case Scope::kKinds:
      return RefreshKinds(context);
    case Scope::kDevices:
      return RecordDevices(context, sources_.devices.GetDevices(context));
  }
}

void IdentifierMap::RecordDevices(const Context& context, const List& devices) {
  Update(context, "failed to record device names",
         [&](IdNameMappings& mappings) { mappings.RecordDevices(devices); });
}

void IdentifierMap::RefreshResources(const Context& context) {
  // The sources are asked before Update takes file_mutex_, so a slow one does not hold up other
  // rewrites.
  const List kinds = sources_.data_kinds.GetDataKinds(context);
  const List devices = sources_.devices.GetDevices(context);

  // Read last, so that they have not aged while a slow manager was asked.
  const Result<std::vector<Area>> areas = sources_.layout.GetAllAreas();
  const Result<std::vector<Layer>> layers = sources_.layout.GetAllLayers();

  Update(context, "failed to cache resource names", [&](IdNameMappings& mappings) {
    // A listing that failed is left out, and the names already in the file stay.
    if (areas) mappings.RecordAreas(*areas);
    if (layers) mappings.RecordLayers(*layers);
    mappings.RecordKinds(kinds);
    mappings.RecordDevices(devices);
  });
}

void IdentifierMap::RefreshKinds(const Context& context) {
  const List kinds = sources_.data_kinds.GetDataKinds(context);
  Update(context, "failed to record datakind names",
         [&](IdNameMappings& mappings) { mappings.RecordKinds(kinds); });
}

void IdentifierMap::Update(const Context& context, std::string_view failure, const Change& change) {
  // A failed rewrite leaves nothing new to read, so nothing is announced.
  if (const Status rewritten = Rewrite(change); !rewritten) {
    log::Error("{}: {}", failure, rewritten.error());
    return;
  }
  // Nobody waits for this change, and the names are only those that runs show.
  action_manager_.AnnounceChange(context).Ignore();
}

Status IdentifierMap::Rewrite(const Change& change) {
  // The lock must span reading and writing. Otherwise the scheduled refresh and the task could
  // read the same content, and the later write would drop the names that the other had added.
  const std::lock_guard lock(file_mutex_);
  IdNameMappings mappings = TRY(IdNameMappings::ReadFromFile(path_));
  change(mappings);
  return mappings.WriteToFile(path_);
}

}  // namespace velmor::control
