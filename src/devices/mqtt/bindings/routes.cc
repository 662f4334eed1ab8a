/*
 * Serves the bindings over HTTP: a handler takes the id from the path, the JSON body or both,
 * calls one method of Bindings and turns the result into a reply. TRY ends a handler at the first
 * failure and returns the error, which is left to the JsonErrors middleware of the group.
 */
#include "devices/mqtt/bindings/routes.h"

#include "devices/mqtt/core/api.h"
#include "platform/rest/replies.h"

namespace velmor::mqtt_manager {

// The handlers keep a reference to `bindings`, which must therefore outlive them.
void AddBindingRoutes(const http::Router& router, const Bindings& bindings) {
  using Reply = Result<http::Response>;

  const auto create = [&bindings](http::Request& request) -> Reply {
    const auto wanted = TRY(ReadJson<NewBinding>(request));
    return JsonResponse(TRY(bindings.Create(wanted)), http::kCreated);
  };
  const auto list = [&bindings](http::Request& /*request*/) -> Reply {
    return JsonResponse(TRY(bindings.GetAll()));
  };
  const auto get = [&bindings](http::Request& request) -> Reply {
    return JsonResponse(TRY(bindings.Get(request.Variable("id"))));
  };
  const auto update = [&bindings](http::Request& request) -> Reply {
    const auto change = TRY(ReadJson<devices::BindingChange>(request));
    return JsonResponse(TRY(bindings.Change(request.Variable("id"), change)));
  };
  const auto remove = [&bindings](http::Request& request) -> Reply {
    TRY(bindings.Delete(request.Variable("id")));
    return EmptyJsonResponse();
  };
  // Makes the handler for either direction. The flag is captured by value, since the handler lives
  // on after this call.
  const auto switch_to = [&bindings](bool enabled) {
    return [&bindings, enabled](http::Request& request) -> Reply {
      return JsonResponse(TRY(bindings.Change(request.Variable("id"), {.enabled = enabled})));
    };
  };

  http::Router routes = router.Group("/virtuals", JsonErrors());
  routes.Post("", Named("CreateVirtual", create));
  routes.Get("", Named("GetVirtuals", list));
  routes.Get("/{id}", Named("GetVirtual", get));
  routes.Put("/{id}", Named("UpdateVirtual", update));
  routes.Delete("/{id}", Named("DeleteVirtual", remove));
  // The group's prefix applies, so the full path is "/virtuals/{id}/listen".
  routes.Post("/{id}/listen", Named("EnableVirtual", switch_to(true)));
  routes.Post("/{id}/unlisten", Named("DisableVirtual", switch_to(false)));
}

}  // namespace velmor::mqtt_manager
