#include "services/control/layout/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct RequestLayerOptions {
  LayerOptions Options() const { return {name, order, kind_id ? kind_id : sensor_type}; }

  std::string id;  // Counts only in a list.
  std::optional<std::string> name;
  std::optional<int64_t> order;
  std::optional<std::string> kind_id;
  std::optional<std::string> sensor_type;  // What older clients call the kind.

  static constexpr auto kFields = Fields(
      Field("Id", &RequestLayerOptions::id), Field("DisplayName", &RequestLayerOptions::name),
      Field("NumOrder", &RequestLayerOptions::order),
      Field("KindId", &RequestLayerOptions::kind_id),
      Field("SensorTypeUUID", &RequestLayerOptions::sensor_type));
};

Status CheckArea(const http::Request& request, const LayoutService& layout) {
  const std::string& area_id = request.Variable("area");
  return area_id == kAnywhere ? Status() : layout.RequireArea(area_id);
}

// The identifier in the path. Clients rely on changing a layer through any area that exists.
Result<std::string> LayerId(const http::Request& request, const LayoutService& layout) {
  const std::string& id = request.Variable("layer");
  TRY(CheckArea(request, layout));
  TRY(layout.RequireLayer(id));
  return id;
}

Result<std::vector<Layer>> ListLayers(http::Request& request, const LayoutService& layout) {
  const std::string& area_id = request.Variable("area");
  if (area_id == kAnywhere) return layout.GetLayers(request.GetContext());
  TRY(layout.RequireArea(area_id));
  return layout.GetLayersOfArea(request.GetContext(), area_id);
}

Result<LayerChanges> ReadChanges(http::Request& request, const LayoutService& layout) {
  const auto entries = TRY(DecodeBody<std::vector<RequestLayerOptions>>(request, kFirstValue));
  TRY(CheckArea(request, layout));

  LayerChanges changes;
  for (const RequestLayerOptions& entry : entries) {
    if (entry.id.empty()) continue;
    TRY(layout.RequireLayer(entry.id));
    changes[entry.id] = entry.Options();
  }
  return changes;
}

}  // namespace

void AddLayerRoutes(const http::Router& api, const LayoutService& layout,
                    const BindingService& bindings, const http::Middleware& renaming) {
  http::Router reads = api.Group("/layout/areas/{area}/layers");
  http::Router changes = reads.Group("", renaming);

  reads.Get("", [&layout](http::Request& request) -> Result<http::Response> {
    return JsonListReply(TRY(ListLayers(request, layout)));
  });

  changes.Post("", [&layout](http::Request& request) -> Result<http::Response> {
    const LayerOptions options = TRY(DecodeBody<RequestLayerOptions>(request)).Options();
    if (options.kind_id.value_or("").empty()) return Error(kErrParameter, "empty kind id");
    TRY(layout.RequireArea(request.Variable("area")));
    return JsonReply(TRY(layout.CreateLayer(options, request.Variable("area"))), http::kCreated);
  });

  changes.Patch("", [&layout](http::Request& request) -> Result<http::Response> {
    const LayerChanges wanted = TRY(ReadChanges(request, layout));
    return JsonReply(TRY(layout.UpdateLayers(request.GetContext(), wanted)));
  });

  reads.Get("/{layer}", [&layout](http::Request& request) -> Result<http::Response> {
    for (const Layer& layer : TRY(ListLayers(request, layout))) {
      if (layer.id == request.Variable("layer")) return JsonReply(layer);
    }
    return ResourceNotFound("layer");
  });

  changes.Put("/{layer}", [&layout](http::Request& request) -> Result<http::Response> {
    const LayerOptions options = TRY(DecodeBody<RequestLayerOptions>(request)).Options();
    const std::string id = TRY(LayerId(request, layout));
    return JsonReply(TRY(layout.UpdateLayer(request.GetContext(), id, options)));
  });

  changes.Delete("/{layer}", [&](http::Request& request) -> Result<http::Response> {
    const std::string id = TRY(LayerId(request, layout));
    const std::string area_id = TRY(layout.GetLayerWithoutDevices(id)).area_id;
    const auto held = TRY(layout.HoldPlaces({area_id}));
    const Layer layer = TRY(layout.GetLayer(kUninterrupted, id));
    TRY(layout.DeleteLayer(id));
    bindings.DeleteBindingsOf(kUninterrupted, layer);
    return DoneReply();
  });
}

}  // namespace velmor::control
