#include "services/control/layout/layout_service.h"

#include <algorithm>

#include "base/uuid.h"
#include "platform/log/log.h"
#include "services/control/replies/errors.h"
#include "value/json.h"
#include "value/json_stream.h"

namespace velmor::control {
namespace {

template <typename T>
std::vector<T> OrEmpty(Result<std::vector<T>> list) {
  return std::move(list).value_or(std::vector<T>());
}

Error Failure(std::string_view action, std::string_view id) {
  return Errorf("fail to {} ({})", action, id);
}

// A write that fails is answered with what failed; why (a full disk, say) goes to the log,
// unless it is only that the record does not exist.
Error LoggedFailure(const Error& cause, Error failure) {
  if (!cause.Is(kErrNotFound)) log::Error("App - {} - {}", failure, cause);
  return failure;
}

// Each name goes into every listing of the layout and into the identifier map that the action
// manager loads whole, so a client must not be able to make it any length. Resource groups already
// bound their names at 1000 bytes, which serves here as well. Records stored before this bound
// keep their names and still list.
constexpr size_t kMaxTextSize = 1000;

// A record that went between a request's check and its write, deleted by another request, is not
// found, as it would have been a moment earlier; any other failure is the write's.
Error WriteFailure(const Error& cause, std::string_view kind, Error failure) {
  if (cause.Is(kErrNotFound)) return ResourceNotFound(kind);
  return LoggedFailure(cause, std::move(failure));
}

Status CheckSize(std::string_view parameter, const std::optional<std::string>& text) {
  if (text && text->size() > kMaxTextSize) return RequireParameterCharMax(parameter, kMaxTextSize);
  return {};
}

Status CheckOptions(const AreaOptions& options) { return CheckSize("DisplayName", options.name); }

Status CheckOptions(const LayerOptions& options) {
  TRY(CheckSize("DisplayName", options.name));
  return CheckSize("KindId", options.kind_id);
}

template <typename Changes>
Status CheckChanges(const Changes& changes) {
  for (const auto& [id, options] : changes) TRY(CheckOptions(options));
  return {};
}

// A store that cannot be read is no proof that the record is missing: a client told so could
// take a deletion for done.
template <typename T>
Status Required(const Result<T>& record, std::string_view kind, std::string_view id) {
  if (record.Is(kErrNotFound)) return ResourceNotFound(kind);
  if (!record) return LoggedFailure(record.error(), Failure(fmt::format("get {}", kind), id));
  return {};
}

}  // namespace

Status LayoutService::RequireArea(std::string_view id) const {
  return Required(store_.GetArea(id), "area", id);
}

Status LayoutService::RequireLayer(std::string_view id) const {
  return Required(store_.GetLayer(id), "layer", id);
}

std::vector<Area> LayoutService::GetAreas(const Context& context) const {
  return WithLayers(context, OrEmpty(store_.GetAllAreas()));
}

Result<Area> LayoutService::GetArea(const Context& context, std::string_view id) const {
  const Result<Area> area = store_.GetArea(id);
  if (!area) return Failure("get area", id);
  return WithLayers(context, {*area}).front();
}

Result<Area> LayoutService::CreateArea(const AreaOptions& options) const {
  TRY(CheckOptions(options));
  Area area{.id = Uuid::Random().ToString(),
            .display_name = options.name.value_or(""),
            .num_order = options.order.value_or(0),
            .cover = options.cover.value_or(0)};
  if (const Status created = store_.CreateArea(area); !created) {
    return LoggedFailure(created.error(), Errorf("fail to create area {}", area.display_name));
  }
  return area;
}

Result<Area> LayoutService::UpdateArea(const Context& context, const std::string& id,
                                       const AreaOptions& options) const {
  TRY(CheckOptions(options));
  Result<Area> area = [&]() -> Result<Area> {
    const KeyedLocks::Held held = TRY(HoldArea(id));
    return ChangeArea(id, options);
  }();
  return WithLayers(context, {TRY(std::move(area))}).front();
}

Result<std::vector<Area>> LayoutService::UpdateAreas(const Context& context,
                                                     const AreaChanges& changes) const {
  TRY(CheckChanges(changes));
  std::vector<Area> changed;
  {
    std::vector<KeyedLocks::Held> held;  // In the order of the identifiers, as all take them.
    for (const auto& [id, options] : changes) held.push_back(TRY(HoldArea(id)));
    if (const Status saved = store_.UpdateAreas(changes); !saved) {
      if (saved.error().Is(kErrNotFound)) return ResourceNotFound("area");
      log::Error("App - Failed to save area changes - {}", saved.error());
      return Error("failed to save area changes");
    }
    for (const auto& [id, options] : changes) {
      if (Result<Area> area = store_.GetArea(id)) {
        CleanUpLeftoverImage(*area);
        changed.push_back(std::move(*area));
      }
    }
  }
  return WithLayers(context, std::move(changed));
}

Status LayoutService::DeleteArea(std::string_view id) const {
  const KeyedLocks::Held held = TRY(HoldArea(id));
  if (const Status deleted = store_.DeleteArea(id); !deleted) {
    return LoggedFailure(deleted.error(), Failure("delete area", id));
  }
  images_.DeleteImage(id).Ignore();  // The area is gone, and the store has logged the failure.
  return {};
}

Status LayoutService::SaveAreaImage(const std::string& id, std::string_view bytes) const {
  const KeyedLocks::Held held = TRY(HoldArea(id));
  const Status saved = bytes.empty() ? Error("empty content") : images_.SaveImage(id, bytes);
  TRY(saved, "fail to update area image {}", id);
  const Result<Area> changed = ChangeArea(id, {.cover = kOwnImageCover});
  if (changed) return {};
  // An area deleted while its image came in would leave the file where no route reaches it.
  if (store_.GetArea(id).Is(kErrNotFound)) images_.DeleteImage(id).Ignore();
  return changed.error();
}

Status LayoutService::DeleteAreaImage(const std::string& id) const {
  const KeyedLocks::Held held = TRY(HoldArea(id));
  TRY(GetAreaImagePath(id));
  TRY(images_.DeleteImage(id), "fail to delete area image {}", id);
  TRY(ChangeArea(id, {.cover = 0}));
  return {};
}

Result<std::string> LayoutService::GetAreaImagePath(std::string_view id) const {
  Result<std::string> path = images_.GetImageFilePath(id);
  return path ? path : ResourceNotFound("image");
}

Result<std::vector<Layer>> LayoutService::GetLayers(const Context& context) const {
  Result<std::vector<Layer>> layers = store_.GetAllLayers();
  if (!layers) return LoggedFailure(layers.error(), Error("fail to get layers"));
  return WithBindings(context, std::move(*layers));
}

Result<std::vector<Layer>> LayoutService::GetLayersOfArea(const Context& context,
                                                          std::string_view area_id) const {
  Result<std::vector<Layer>> layers = store_.GetLayersOfArea(area_id);
  if (!layers) return LoggedFailure(layers.error(), Failure("get layers", area_id));
  return WithBindings(context, std::move(*layers));
}

Result<Layer> LayoutService::GetLayer(const Context& context, std::string_view id) const {
  const Layer layer = TRY(GetLayerWithoutDevices(id));
  return WithBindings(context, {layer}).front();
}

Result<Layer> LayoutService::GetLayerWithoutDevices(std::string_view id) const {
  Result<Layer> layer = store_.GetLayer(id);
  return layer ? layer : Failure("get layer", id);
}

Result<Layer> LayoutService::CreateLayer(const LayerOptions& options,
                                         std::string_view area_id) const {
  TRY(CheckOptions(options));
  return StoreNewLayer(options, area_id);
}

Result<Layer> LayoutService::StoreNewLayer(const LayerOptions& options,
                                           std::string_view area_id) const {
  Layer layer{.id = Uuid::Random().ToString(),
              .display_name = options.name.value_or(""),
              .num_order = options.order.value_or(0),
              .kind_id = options.kind_id.value_or(""),
              .area_id = std::string(area_id)};
  if (const Status created = store_.CreateLayer(layer); !created) {
    return WriteFailure(created.error(), "area",
                        Errorf("fail to create layer {}", layer.display_name));
  }
  return layer;
}

Result<Layer> LayoutService::CloneLayer(std::string_view id, std::string_view area_id) const {
  TRY(RequireArea(area_id));
  const Result<Layer> source = store_.GetLayer(id);
  if (!source) return ResourceNotFound("layer");
  return StoreNewLayer({source->display_name, source->num_order, source->kind_id}, area_id);
}

Result<Layer> LayoutService::UpdateLayer(const Context& context, const std::string& id,
                                         const LayerOptions& options) const {
  TRY(CheckOptions(options));
  if (const Status saved = store_.UpdateLayers({{id, options}}); !saved) {
    return WriteFailure(saved.error(), "layer", Failure("update layer", id));
  }
  return GetLayer(context, id);
}

Result<std::vector<Layer>> LayoutService::UpdateLayers(const Context& context,
                                                       const LayerChanges& changes) const {
  TRY(CheckChanges(changes));
  if (const Status saved = store_.UpdateLayers(changes); !saved) {
    if (saved.error().Is(kErrNotFound)) return ResourceNotFound("layer");
    log::Error("App - Failed to save layer changes - {}", saved.error());
    return Error("failed to save layer changes");
  }

  std::vector<Layer> changed;
  for (const auto& [id, options] : changes) {
    if (Result<Layer> layer = store_.GetLayer(id)) changed.push_back(std::move(*layer));
  }
  return WithBindings(context, std::move(changed));
}

Status LayoutService::DeleteLayer(std::string_view id) const {
  if (const Status deleted = store_.DeleteLayer(id); !deleted) {
    return LoggedFailure(deleted.error(), Failure("delete layer", id));
  }
  return {};
}

std::vector<Area> LayoutService::WithLayers(const Context& context, std::vector<Area> areas) const {
  std::optional<VirtualDeviceCollection> bindings;
  const auto fetched = [&]() -> const VirtualDeviceCollection& {
    if (!bindings) bindings = fetcher_.Fetch(context);
    return *bindings;
  };
  for (Area& area : areas) FillArea(area, fetched).Ignore();  // Shown with no layers.
  return areas;
}

Result<std::vector<Area>> LayoutService::ReadAreas(const Context& context) const {
  std::vector<Area> areas = TRY(store_.GetAllAreas());
  std::optional<VirtualDeviceCollection> bindings;
  const auto fetched = [&]() -> const VirtualDeviceCollection& {
    if (!bindings) bindings = fetcher_.Fetch(context);
    return *bindings;
  };
  for (Area& area : areas) TRY(FillArea(area, fetched));
  return areas;
}

Status LayoutService::FillArea(Area& area, const BindingSource& bindings) const {
  if (images_.HasImage(area.id)) area.cover = kOwnImageCover;
  Result<std::vector<Layer>> layers = store_.GetLayersOfArea(area.id);
  area.layers = OrEmpty(layers);
  for (Layer& layer : area.layers) layer.virtual_devices = bindings().BelongsToLayer(layer.id);
  if (!layers) return layers.error();
  return {};
}

Result<AreaListing> LayoutService::ListAreas(const Context& context) const {
  Result<std::vector<std::string>> listed = store_.GetAreaIds();
  if (!listed) return LoggedFailure(listed.error(), Error("fail to get areas"));
  std::vector<std::string> ids = std::move(*listed);
  // Fetched here, while the request's context holds, and only when some area can have layers.
  auto bindings = std::make_shared<const VirtualDeviceCollection>(
      ids.empty() ? VirtualDeviceCollection() : fetcher_.Fetch(context));
  return AreaListing(*this, std::move(ids), std::move(bindings));
}

Status AreaListing::WriteTo(Writer& out) const {
  json::ArrayWriter list(out);
  for (const std::string& id : ids_) {
    Result<Area> area = layout_->store_.GetArea(id);
    if (area.Is(kErrNotFound)) continue;
    TRY(area);
    TRY(layout_->FillArea(*area,
                          [this]() -> const VirtualDeviceCollection& { return *bindings_; }));
    TRY(list.Add(TRY(json::Encode(*area))));
  }
  return list.Close();
}

std::vector<Layer> LayoutService::WithBindings(const Context& context,
                                               std::vector<Layer> layers) const {
  if (layers.empty()) return layers;
  const VirtualDeviceCollection bindings = fetcher_.Fetch(context);
  for (Layer& layer : layers) layer.virtual_devices = bindings.BelongsToLayer(layer.id);
  return layers;
}

Result<std::vector<KeyedLocks::Held>> LayoutService::HoldPlaces(
    std::vector<std::string> area_ids) const {
  std::sort(area_ids.begin(), area_ids.end());
  area_ids.erase(std::unique(area_ids.begin(), area_ids.end()), area_ids.end());
  std::vector<KeyedLocks::Held> held;
  for (const std::string& id : area_ids) held.push_back(TRY(places_held_.Acquire(Context(), id)));
  return held;
}

Result<KeyedLocks::Held> LayoutService::HoldArea(std::string_view id) const {
  return areas_held_.Acquire(Context(), id);
}

Result<Area> LayoutService::ChangeArea(const std::string& id, const AreaOptions& options) const {
  const Status saved = store_.UpdateAreas({{id, options}});
  if (!saved) return WriteFailure(saved.error(), "area", Failure("update area", id));
  Result<Area> area = store_.GetArea(id);
  if (!area) return Failure("update area", id);
  CleanUpLeftoverImage(*area);
  return area;
}

void LayoutService::CleanUpLeftoverImage(const Area& area) const {
  // The store logs a failure, and the next update tries again.
  if (area.cover != kOwnImageCover) images_.DeleteImage(area.id).Ignore();
}

}  // namespace velmor::control
