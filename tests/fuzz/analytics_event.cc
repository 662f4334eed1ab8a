// What the video-analytics manager's event intake makes of any event body that a server or camera
// posts, and of any alarm query: a handling that succeeds or fails, and readings whose data is a
// JSON object. The first byte picks the kind of event, the rest is the body or the query.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/file.h"
#include "devices/analytics/events.h"
#include "devices/analytics/virtual_servers.h"
#include "platform/log/log.h"
#include "value/json.h"

namespace velmor::analytics {
namespace {

// The common kinds, which take every event of a server and of a camera.
constexpr std::string_view kServerCommon = "D1A9BDB5-90BA-4456-903E-1CCE7AC31E3D";
constexpr std::string_view kCameraCommon = "6DEE1C80-8EE8-4D9B-BE93-458633BCD464";

// As the event routes take a body: null is an empty object, and any other value than an object
// is refused before the intake sees it.
std::optional<Value> Body(std::string_view body) {
  Result<Value> event = json::Parse(body);
  if (!event || !(event->IsObject() || event->IsNull())) return std::nullopt;
  if (event->IsNull()) return Value(Object{});
  return std::move(*event);
}

// A manager over real stores with a server "ivar-1" of two channels and a camera, every node of
// both bound, enabled, to the common kind of its family.
class Manager {
 public:
  Manager()
      : folder_(TemporaryFolder::Create("velmor-fuzz-").value()),
        registry_(storage::Open("sqlite3/" + folder_.Path("servers.db")).value(),
                  storage::Open("sqlite3/" + folder_.Path("bindings.db")).value()),
        virtual_servers_(registry_),
        events_(registry_, [](const Context&, const readings::Datareadings& reading) -> Status {
          const Result<Value> data = json::Parse(reading.data);
          if (!data || !data->IsObject()) std::abort();
          return {};
        }) {
    const Server server =
        registry_
            .CreateServer(
                {.name = "Gate", .key = "ivar-1", .url = "https://gate", .total_channels = 2})
            .value();
    const Server camera =
        registry_.AddCamera({.name = "Hall", .key = "aa:bb:cc:dd:ee:ff", .total_channels = 2})
            .value();
    for (const auto& [family, kind, device] :
         {std::tuple{"ivar", kServerCommon, server}, std::tuple{"ipro", kCameraCommon, camera}}) {
      for (const Node& node : device.nodes) {
        const BoundServer bound = virtual_servers_
                                      .Create(family, {.name = "b",
                                                       .area_id = "area",
                                                       .layer_id = node.id,
                                                       .data_kind_id = std::string(kind),
                                                       .node_id = node.id})
                                      .value();
        virtual_servers_.SetEnabled(bound.id, true).value();
      }
    }
  }

  // The server events, the information events of cameras (with their event type), the
  // internal events and the alarms of cameras.
  void ServerEvent(std::string_view body) {
    if (std::optional<Value> event = Body(body)) {
      events_.HandleServerEvent(context_, std::move(*event)).Ignore();
    }
  }
  void CameraEvent(std::string_view body, const char* event_type) {
    if (std::optional<Value> event = Body(body)) {
      event->Set("EventType", event_type);
      events_.HandleCameraEvent(context_, *event).Ignore();
    }
  }
  void InternalEvent(std::string_view body) {
    if (const std::optional<Value> event = Body(body)) events_.HandleInternalEvent(*event).Ignore();
  }
  void AlarmQuery(std::string_view query) {
    if (const Result<Value> event = AlarmEvent(net::Query::ParseLeniently(query))) {
      events_.HandleCameraEvent(context_, *event).Ignore();
    }
  }

 private:
  TemporaryFolder folder_;
  Registry registry_;
  VirtualServers virtual_servers_;
  EventIntake events_;
  Context context_;
};

}  // namespace
}  // namespace velmor::analytics

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;  // NOLINT(google-build-using-namespace)
  // Refusals are logged; a fuzzer has no use for them.
  [[maybe_unused]] static const bool kQuiet = (log::SetProcessLogger(log::Logger()), true);
  static analytics::Manager manager;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      manager.ServerEvent(rest);
      break;
    case 1:
      manager.CameraEvent(rest, analytics::InformationEventType("common"));
      break;
    case 2:
      manager.CameraEvent(rest, analytics::InformationEventType("WV-XAE207W"));
      break;
    case 3:
      manager.InternalEvent(rest);
      break;
    default:
      manager.AlarmQuery(rest);
      break;
  }
  return 0;
}
