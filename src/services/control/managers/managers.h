// The clients of all the other managers, and the fixed calls that three of them answer.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/control/managers/service_client.h"
#include "value/record.h"

namespace velmor::control {

// Asks for a run of a stored action, or of a definition that is not stored.
struct ExecuteAction {
  std::string action_id;
  RawJson action_raw;
  std::optional<Object> input;
  std::optional<Object> trigger_vars;
  std::optional<Object> trigger_props;

  static constexpr auto kFields =
      Fields(Field("action", &ExecuteAction::action_id),
             Field("actiondef", &ExecuteAction::action_raw), Field("in", &ExecuteAction::input),
             Field("tv", &ExecuteAction::trigger_vars), Field("tp", &ExecuteAction::trigger_props));
};

struct ExecuteActionResult {
  bool success = false;
  std::string execution_id;
  std::optional<Object> trigger_vars;
  std::optional<Object> output;
  std::string error_output;

  static constexpr auto kFields = Fields(Field("success", &ExecuteActionResult::success),
                                         Field("id", &ExecuteActionResult::execution_id),
                                         Field("tv", &ExecuteActionResult::trigger_vars),
                                         Field("out", &ExecuteActionResult::output),
                                         Field("err", &ExecuteActionResult::error_output));
};

// A change of the files that the action manager reads is stored, but the action manager, which is
// running, still holds what it had loaded of them.
inline constexpr ErrorKind kErrCachesKept{"the action manager kept its caches"};

class ActionClient : public ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  // A run that failed is a result too, whatever its status. Other failures are logged.
  Result<ExecuteActionResult> RunAction(const Context& context, const ExecuteAction& run) const;

  // Makes the action manager read actions, base properties and the identifier map anew.
  Status ClearCache(const Context& context) const;

  // Clears the caches after one of those files has changed; the change stands in any case. An
  // action manager that is down is no failure, for it reads the files when it starts. One that is
  // running but does not clear them goes on with what it had loaded: that fails, logged, with
  // kErrCachesKept.
  Status AnnounceChange(const Context& context = kUninterrupted) const;
};

class TriggerClient : public ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  Status ReloadTriggers(const Context& context) const;
};

struct VideoEvent {
  static VideoEvent ModelUpdated(std::string_view model) {
    return {"InferenceModelUpdated", model};
  }

  std::string event;
  Value argument;

  static constexpr auto kFields =
      Fields(Field("Event", &VideoEvent::event), Field("Arg", &VideoEvent::argument));
};

class VideoClient : public ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  Status PostEvent(const Context& context, const VideoEvent& event) const;
};

struct Managers {
  explicit Managers(const Configuration& config);

  // The five that have devices and data kinds.
  std::vector<ServiceClient> DeviceManagers() const {
    return {ivar, serial_port, video, bluetooth, mqtt};
  }

  TriggerClient trigger;
  ActionClient action;
  ServiceClient serial_port;
  ServiceClient bluetooth;
  VideoClient video;
  ServiceClient ivar;
  ServiceClient mqtt;
  ServiceClient app_service;
};

}  // namespace velmor::control
