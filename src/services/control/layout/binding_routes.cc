#include "base/text.h"
#include "services/control/layout/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

Place PlaceOf(const http::Request& request) {
  return {request.Variable("area"), request.Variable("layer")};
}

Result<VirtualDevice> BindingOf(http::Request& request, const BindingService& bindings) {
  return bindings.FindAt(request.GetContext(), PlaceOf(request), request.Variable("device"));
}

http::Handler Switching(const BindingService& bindings, bool enabled) {
  return [&bindings, enabled](http::Request& request) -> Result<http::Response> {
    const std::optional<VirtualDevice> switched =
        TRY(bindings.Switch(kUninterrupted, PlaceOf(request), request.Variable("device"), enabled));

    // Only here is this no 404, and callers rely on that.
    if (!switched) return http::WithStatus(http::kNotImplemented, ResourceNotFound("device"));
    return JsonReply(*switched);
  };
}

}  // namespace

void AddBindingRoutes(const http::Router& api, const LayoutService& layout,
                      const BindingService& bindings) {
  http::Router routes = api.Group("/layout/areas/{area}/layers/{layer}/virtualDevices");

  routes.Get("", [&bindings](http::Request& request) -> Result<http::Response> {
    const Place place = PlaceOf(request);
    const VirtualDevices found = TRY(bindings.ListAt(request.GetContext(), place));

    // Clients expect null, not [], for an area or a layer without bindings.
    const bool everywhere = place.area_id == kAnywhere && place.layer_id == kAnywhere;
    return found.empty() && !everywhere ? JsonReply(Value()) : JsonReply(found);
  });

  routes.Get("/{device}", [&bindings](http::Request& request) -> Result<http::Response> {
    return JsonReply(TRY(BindingOf(request, bindings)));
  });

  routes.Put("/{device}", [&bindings](http::Request& request) -> Result<http::Response> {
    const auto wanted = TRY(DecodeBody<VirtualDevice>(request));
    const VirtualDevice binding = TRY(BindingOf(request, bindings));
    return JsonReply(TRY(bindings.Replace(kUninterrupted, binding, wanted)));
  });

  routes.Delete("/{device}", [&bindings](http::Request& request) -> Result<http::Response> {
    const VirtualDevice binding = TRY(BindingOf(request, bindings));
    TRY(bindings.Delete(kUninterrupted, binding.id));
    return DoneReply();
  });

  routes.Put("/{device}/listen", Switching(bindings, true));
  routes.Put("/{device}/unlisten", Switching(bindings, false));

  routes.Use(LineErrors());
  routes.Post("/{device}/reassign", [&](http::Request& request) -> Result<http::Response> {
    const auto target = TRY(ReadJson<Place>(request));
    const VirtualDevice moved = TRY(
        bindings.Reassign(kUninterrupted, PlaceOf(request), request.Variable("device"), target));
    if (EqualsIgnoreCase(request.QueryValue("view"), "root")) {
      return JsonResponse(layout.GetAreas(request.GetContext()));
    }
    return JsonResponse(moved);
  });
}

}  // namespace velmor::control
