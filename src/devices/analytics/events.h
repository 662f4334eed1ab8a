// Event intake: the events of servers, the information events and alarms of cameras, and the
// control manager's request to reload. Each event becomes one reading for every enabled virtual
// server of the sending node that takes its kind of event, posted before the event is answered, so
// that a sender learns of a reading that the trigger manager could not store and may post again.

#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "devices/analytics/registry.h"
#include "net/query.h"
#include "platform/peer/client.h"
#include "platform/readings/record.h"
#include "value/value.h"

namespace velmor::analytics {

using ReadingSender =
    std::function<Status(const Context& context, const readings::Datareadings& reading)>;

// Posts readings to the trigger manager; a refusal fails with the status that it gave, and keeps
// the peer's refusal detail.
ReadingSender TriggerManagerSender(peer::Client client);

// The "EventType" that an information event of that external software has, or null for software
// that is not supported.
const char* InformationEventType(std::string_view external_software);

// The alarm of a camera as an event, from the query of its notification. Fails when "mac" is not a
// hardware address.
Result<Value> AlarmEvent(const net::Query& query);

// Takes out the pictures that server events carry, wherever they are known to be.
void RemovePictures(Value& event);

// Events are handled one at a time, under a lock of their own: the registry is consulted under
// its lock, but the readings are posted without it, so that registry operations never wait for
// the trigger manager.
class EventIntake {
 public:
  EventIntake(Registry& registry, ReadingSender send)
      : registry_(registry), send_(std::move(send)) {}

  // Each fails when a member that the handling needs is missing or of another type, and when a
  // reading was not stored because the trigger manager could not take it (a status of 500 or more)
  // or gave no answer; the other virtual servers are served all the same. A sender that is not
  // registered, an event that nothing takes, and a reading that the trigger manager refuses as bad
  // are only logged.
  Status HandleServerEvent(const Context& context, Value event);
  Status HandleCameraEvent(const Context& context, const Value& event);
  Status HandleInternalEvent(const Value& event);

 private:
  Status Deliver(const Context& context, const std::vector<BoundServer>& selected,
                 std::string_view data, std::string_view failure_label);

  Registry& registry_;
  const ReadingSender send_;
  std::mutex mutex_;
};

}  // namespace velmor::analytics
