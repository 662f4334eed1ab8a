#include "platform/rest/body_bounds.h"
#include "services/control/layout/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct RequestAreaOptions : AreaOptions {
  std::string id;  // Counts only in a list.

  static constexpr auto kFields =
      Fields(Field("Id", &RequestAreaOptions::id), Field("DisplayName", &AreaOptions::name),
             Field("NumOrder", &AreaOptions::order), Field("Cover", &AreaOptions::cover));
};

// The identifier in the path, which must be that of an area.
Result<std::string> AreaId(const http::Request& request, const LayoutService& layout) {
  const std::string& id = request.Variable("area");
  TRY(layout.RequireArea(id));
  return id;
}

Result<AreaChanges> ReadChanges(http::Request& request, const LayoutService& layout) {
  AreaChanges changes;
  for (const auto& entry : TRY(DecodeBody<std::vector<RequestAreaOptions>>(request, kFirstValue))) {
    if (entry.id.empty()) continue;
    TRY(layout.RequireArea(entry.id));
    changes[entry.id] = entry;
  }
  return changes;
}

void AddImageRoutes(http::Router image, const LayoutService& layout) {
  image.Get("", [&layout](http::Request& request) -> Result<http::Response> {
    const std::string id = TRY(AreaId(request, layout));
    return AttachmentReply(request, TRY(layout.GetAreaImagePath(id)));
  });

  image.WithBodyLimit(kMaxHeldUploadBody)
      .Put("", [&layout](http::Request& request) -> Result<http::Response> {
        const std::string id = TRY(AreaId(request, layout));
        TRY(layout.SaveAreaImage(id, TRY(ReadUploadedFile(request))));
        return DoneReply();
      });

  image.Delete("", [&layout](http::Request& request) -> Result<http::Response> {
    TRY(layout.DeleteAreaImage(TRY(AreaId(request, layout))));
    return DoneReply();
  });
}

}  // namespace

void AddAreaRoutes(const http::Router& api, const LayoutService& layout,
                   const BindingService& bindings, const http::Middleware& renaming) {
  http::Router reads = api.Group("/layout/areas");
  http::Router changes = reads.Group("", renaming);

  reads.Get("", [&layout](http::Request& request) -> Result<http::Response> {
    AreaListing listing = TRY(layout.ListAreas(request.GetContext()));
    return http::StreamResponse(
        kJsonContentType,
        [listing = std::move(listing)](http::BodyWriter& body) { return listing.WriteTo(body); });
  });

  changes.Post("", [&layout](http::Request& request) -> Result<http::Response> {
    const auto options = TRY(DecodeBody<RequestAreaOptions>(request));
    return JsonReply(TRY(layout.CreateArea(options)), http::kCreated);
  });

  changes.Patch("", [&layout](http::Request& request) -> Result<http::Response> {
    const AreaChanges wanted = TRY(ReadChanges(request, layout));
    return JsonReply(TRY(layout.UpdateAreas(request.GetContext(), wanted)));
  });

  reads.Get("/{area}", [&layout](http::Request& request) -> Result<http::Response> {
    const std::string id = TRY(AreaId(request, layout));
    return JsonReply(TRY(layout.GetArea(request.GetContext(), id)));
  });

  changes.Put("/{area}", [&layout](http::Request& request) -> Result<http::Response> {
    const auto options = TRY(DecodeBody<RequestAreaOptions>(request));
    const std::string id = TRY(AreaId(request, layout));
    return JsonReply(TRY(layout.UpdateArea(request.GetContext(), id, options)));
  });

  changes.Delete("/{area}", [&layout, &bindings](http::Request& request) -> Result<http::Response> {
    const std::string id = TRY(AreaId(request, layout));
    const auto held = TRY(layout.HoldPlaces({id}));
    const std::vector<Layer> layers = TRY(layout.GetLayersOfArea(kUninterrupted, id));
    TRY(layout.DeleteArea(id));
    for (const Layer& layer : layers) bindings.DeleteBindingsOf(kUninterrupted, layer);
    return DoneReply();
  });

  AddImageRoutes(reads.Group("/{area}/image"), layout);
}

}  // namespace velmor::control
