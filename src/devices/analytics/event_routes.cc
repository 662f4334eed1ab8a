// The routes on which servers and cameras post their events, and the control manager its reload.

#include "devices/analytics/replies.h"
#include "devices/analytics/routes.h"
#include "net/http/status.h"
#include "platform/log/log.h"
#include "platform/rest/replies.h"
#include "value/json.h"

namespace velmor::analytics {
namespace {

using EventHandler = std::function<Status(const Context& context, Value event)>;

// An event with every picture of a scene in it, as base64 text: a server may send seven of them.
constexpr size_t kMaxEventBody = size_t{32} << 20;

// A body of null counts as an empty object; any other value than an object is refused.
Result<Value> ReadEvent(http::Request& request) {
  if (log::ProcessLogger().Is(log::Level::kDebug)) {
    for (const auto& [name, value] : request.headers) log::Debug("{}: {}", name, value);
  }
  const std::string body = TRY(request.ReadBody());
  log::Debug("Body = {}", body);
  Value event = TRY(DecodeBody<Value>(request, body));
  if (event.IsNull()) return Value(Object{});
  if (!event.IsObject())
    return Error(fmt::format("json: cannot unmarshal {} into an object", event.TypeName()));
  return event;
}

Result<http::Response> Answer(const Status& handled) {
  if (!handled) {
    // A reading that the trigger manager refused as too large or bad is told by its status.
    return LoggedErrorReply(http::StatusOf(handled.error(), http::kInternalServerError),
                            "Post Event failed.", handled.error().Text(),
                            fmt::format("Post Event failed. ERR : {}", handled.error()));
  }
  return OkReply();
}

// The body intake that the three posted events share; `event_type` is set when not null.
Result<http::Response> Intake(http::Request& request, const char* event_type,
                              const EventHandler& handle) {
  Result<Value> event = ReadEvent(request);
  if (!event) {
    return LoggedErrorReply(
        http::StatusOf(event.error(), http::kBadRequest), "Post Event Request unmarshal error.",
        event.error().Text(),
        fmt::format("Post Event Request unmarshal error. ERR : {}", event.error()));
  }
  if (event_type != nullptr) event->Set("EventType", event_type);
  return Answer(handle(request.GetContext(), std::move(*event)));
}

Result<http::Response> Alarm(EventIntake& events, http::Request& request) {
  const net::Query query = request.GetQuery();
  for (const std::string_view required : {"mac", "alarm2"}) {
    if (query.Get(required).empty()) {
      const std::string text = fmt::format("HTTP alarm '{}' is nil or empty", required);
      return LoggedErrorReply(http::kBadRequest, text, text, text);
    }
  }
  const Result<Value> event = AlarmEvent(query);
  if (!event) {
    return LoggedErrorReply(http::kBadRequest, "Create Request parse error.", event.error().Text(),
                            fmt::format("Create Request parse error. ERR : {}", event.error()));
  }
  return Answer(events.HandleCameraEvent(request.GetContext(), *event));
}

}  // namespace

void AddEventRoutes(http::Router& router, EventIntake& events) {
  const EventHandler server = [&events](const Context& context, Value event) {
    return events.HandleServerEvent(context, std::move(event));
  };
  // The reload cannot fail: an internal event fails only for its body, which names no type or one
  // that the manager does not know, and that is the sender's error.
  const EventHandler internal = [&events](const Context&, Value event) -> Status {
    if (Status handled = events.HandleInternalEvent(event); !handled) {
      return http::WithStatus(http::kBadRequest, handled.error());
    }
    return {};
  };
  const EventHandler camera = [&events](const Context& context, Value event) {
    return events.HandleCameraEvent(context, event);
  };

  router.Group("/ivar")
      .WithBodyLimit(kMaxEventBody)
      .Post("/event",
            [server](http::Request& request) { return Intake(request, nullptr, server); });
  router.Group("/ivar/internal").Post("/event", [internal](http::Request& request) {
    return Intake(request, nullptr, internal);
  });
  http::Router cameras = router.Group("/ipro").WithBodyLimit(kMaxEventBody);
  cameras.Post("/info/{extSoftware}", [camera](http::Request& request) -> Result<http::Response> {
    const std::string& software = request.Variable("extSoftware");
    const char* event_type = InformationEventType(software);
    if (event_type == nullptr) {
      const std::string text = fmt::format("external software{}in not supported", software);
      return LoggedErrorReply(http::kBadRequest, "Unsupported external software", text, text);
    }
    return Intake(request, event_type, camera);
  });
  cameras.Get("/alarm", [&events](http::Request& request) { return Alarm(events, request); });
}

}  // namespace velmor::analytics
