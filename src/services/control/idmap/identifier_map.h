// Keeps "idmap.json" up to date: every five minutes, and after the requests that change names.

#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/cron/scheduler.h"
#include "base/task.h"
#include "net/http/response.h"
#include "services/control/datakinds/data_kind_cache.h"
#include "services/control/idmap/id_name_mappings.h"
#include "services/control/layout/layout_store.h"
#include "services/control/managers/managers.h"
#include "services/control/summaries/device_summaries.h"

namespace velmor::control {

// All methods may be called from any thread. Failures are only logged. After each update the action
// manager is told to read the file again.
class IdentifierMap {
 public:
  enum class Scope {
    kResources,  // Areas, layers, data kinds and devices.
    kKinds,
    kDevices,
  };

  // Where the names come from. They must outlive the map.
  struct Sources {
    const LayoutStore& layout;
    DataKindCache& data_kinds;
    DeviceSummaries& devices;
  };

  IdentifierMap(std::string path, Sources sources, ActionClient action_manager)
      : path_(std::move(path)), sources_(sources), action_manager_(std::move(action_manager)) {}

  // Adds the recurring refresh. Close the scheduler before the map ends.
  void Schedule(cron::Scheduler& scheduler);

  // Refreshes in the background once a request has been answered, whatever the answer. A burst of
  // requests may share refreshes, of which one begins after the last request.
  http::Middleware RefreshAfter(Scope scope);

  // Records devices that the caller has just listed, in the background. Of the lists that come
  // while an update is under way, the newest is recorded after it.
  void AppendDevices(const Context& context, const List& devices);

 private:
  // What was asked for until a task took it: refreshes, and a list of devices to record.
  struct Work {
    std::set<Scope> scopes;
    std::optional<List> devices;
  };

  void RequestRefresh(Scope scope);
  // Needs requests_mutex_.
  void StartWorking();
  std::optional<Work> TakeWork();

  void Refresh(const Context& context, Scope scope);
  void RecordDevices(const Context& context, const List& devices);
  void RefreshResources(const Context& context);
  void RefreshKinds(const Context& context);

  // Changes the file, or logs why not behind the words of `failure`.
  using Change = std::function<void(IdNameMappings& mappings)>;
  void Update(const Context& context, std::string_view failure, const Change& change);
  Status Rewrite(const Change& change);

  const std::string path_;
  const Sources sources_;
  const ActionClient action_manager_;
  std::mutex file_mutex_;

  std::mutex requests_mutex_;
  std::set<Scope> requested_;
  std::optional<List> listed_devices_;
  bool refreshing_ = false;  // A task is working the requests off.
  TaskGroup tasks_;
};

}  // namespace velmor::control
