#include "services/control/triggers/routes.h"

#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

using http::Request;
using http::Response;

constexpr std::string_view kTrigger = "Trigger";

Result<std::string> Find(const TriggerStore& store, const Request& request) {
  const std::string& id = request.Variable("id");
  return OrNotFound(kTrigger, id, store.Get(id));
}

Status FindPresent(const TriggerStore& store, const Request& request) {
  const std::string& id = request.Variable("id");
  return PresentOrNotFound(kTrigger, id, store.Get(id));
}

// A trigger that was deleted before the change could be made is answered as one that is not there.
template <typename T>
Result<T> NotFoundIfGone(const Request& request, Result<T> outcome) {
  if (!outcome.Is(kErrNotFound)) return outcome;
  const std::string& id = request.Variable("id");
  return PresentOrNotFound(kTrigger, id, Result<std::string>(outcome.error())).error();
}

http::Middleware ReloadAfterSuccess(const TriggerClient& manager) {
  return [&manager](Request& request, const http::Handler& next) {
    Result<Response> response = next(request);
    // A trigger manager that is down reads the files when it starts.
    if (response) manager.ReloadTriggers(kUninterrupted).Ignore();
    return response;
  };
}

http::Handler Switch(const TriggerStore& store, bool enable) {
  return [&store, enable](Request& request) -> Result<Response> {
    TRY(Find(store, request));  // Any trigger that cannot be read is answered 404.
    return JsonBytesReply(
        TRY(NotFoundIfGone(request, store.ModifyEnable(request.Variable("id"), enable))));
  };
}

// A trigger that breaks a rule is answered 500, not 400: clients rely on that.
void AddRoutesOfKind(const http::Router& api, std::string_view kind, const TriggerStore& store,
                     const TriggerClient& manager) {
  http::Router reads = api.Group(fmt::format("/{}triggers", kind));
  http::Router changes = reads.Group("", ReloadAfterSuccess(manager));

  reads.Get("", [&store, kind](Request&) -> Result<Response> {
    const std::string title = fmt::format("Failed to get {} triggers.", kind);
    return ListingReply(TRY(Titled(title, store.GetAll())));
  });

  changes.Post("", [&store, kind](Request& request) -> Result<Response> {
    const std::string body = TRY(Titled("Failed to parse request.", ReadWholeBody(request)));
    const std::string title = fmt::format("Failed to create {} trigger.", kind);
    return JsonBytesReply(TRY(Titled(title, store.Create(body))).body, http::kCreated);
  });

  reads.Get("/{id}", [&store](Request& request) -> Result<Response> {
    return JsonBytesReply(TRY(Find(store, request)));
  });

  changes.Put("/{id}", [&store](Request& request) -> Result<Response> {
    const std::string body = TRY(ReadWholeBody(request));
    TRY(FindPresent(store, request));
    return JsonBytesReply(TRY(NotFoundIfGone(request, store.Modify(request.Variable("id"), body))));
  });

  changes.Delete("/{id}", [&store](Request& request) -> Result<Response> {
    TRY(FindPresent(store, request));
    TRY(NotFoundIfGone(request, store.Delete(request.Variable("id"))));
    return DoneReply();
  });

  changes.Put("/{id}/listen", Switch(store, true));
  changes.Put("/{id}/unlisten", Switch(store, false));
}

}  // namespace

void AddTriggerRoutes(const http::Router& api, const TriggerStore& events,
                      const TriggerStore& timers, const TriggerClient& manager) {
  AddRoutesOfKind(api, "event", events, manager);
  AddRoutesOfKind(api, "timer", timers, manager);
}

}  // namespace velmor::control
