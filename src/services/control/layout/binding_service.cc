#include "services/control/layout/binding_service.h"

#include "platform/log/log.h"
#include "services/control/replies/errors.h"

namespace velmor::control {
namespace {

// For what is missing behind the thing that was asked for, which is the hub's fault and not the
// caller's: only the text is kept.
Error AsInternal(const Error& error) { return Error(error.Text()); }

}  // namespace

Result<VirtualDevices> BindingService::ListAt(const Context& context, const Place& place) const {
  if (place.layer_id != kAnywhere) {
    TRY(layout_.RequireLayer(place.layer_id));
    return fetcher_.Fetch(context).BelongsToLayer(place.layer_id);
  }
  if (place.area_id != kAnywhere) {
    TRY(layout_.RequireArea(place.area_id));
    return fetcher_.Fetch(context).BelongsToArea(place.area_id);
  }
  return fetcher_.Fetch(context).All();
}

Result<VirtualDevice> BindingService::FindAt(const Context& context, const Place& place,
                                             std::string_view id) const {
  for (VirtualDevice& binding : TRY(ListAt(context, place))) {
    if (binding.id == id) return std::move(binding);
  }
  return ResourceNotFound("device");
}

Result<VirtualDevice> BindingService::Replace(const Context& context, const VirtualDevice& binding,
                                              const VirtualDevice& wanted) const {
  const Result<DataKind> kind = GetDataKindOfLayer(context, binding.layer_id);
  if (!kind) return kind.error().WithKind(kErrResourceNotFound);

  VirtualDeviceClient* client = fetcher_.ClientFor(kind->device_type);
  if (client == nullptr) return kErrUnsupportedDeviceType;
  return client->UpdateVirtualDevice(context, binding.id, wanted);
}

Result<std::optional<VirtualDevice>> BindingService::Switch(const Context& context,
                                                            const Place& place, std::string_view id,
                                                            bool enabled) const {
  for (VirtualDevice& binding : TRY(ListAt(context, place))) {
    if (binding.id != id) continue;

    const Result<Layer> layer = layout_.GetLayerWithoutDevices(binding.layer_id);
    if (!layer) return layer.error().WithKind(kErrResourceNotFound);
    const Result<Value> kind = data_kinds_.GetDataKind(context, layer->kind_id);
    if (!kind) return AsInternal(kind.error());

    const std::string* device_type = (*kind)["DeviceType"].IfText();
    VirtualDeviceClient* client = device_type ? fetcher_.ClientFor(*device_type) : nullptr;
    if (client == nullptr) continue;

    TRY(client->UpdateVirtualDeviceEnable(context, id, enabled));
    binding.enabled = enabled;
    return std::make_optional(std::move(binding));
  }
  return std::optional<VirtualDevice>();
}

Result<VirtualDevice> BindingService::Reassign(const Context& context, const Place& place,
                                               std::string_view id, Place target) const {
  if (!target.area_id.empty()) TRY(layout_.RequireArea(target.area_id));
  if (!target.layer_id.empty()) TRY(layout_.RequireLayer(target.layer_id));
  VirtualDevice binding = TRY(FindAt(context, place, id));
  if (target.area_id.empty()) return ParameterError("area id", "must not be empty");

  // The target is looked at again once it is held, since it may have been deleted meanwhile. A
  // given layer need not lie in the given area, and its own area is held too.
  std::vector<std::string> places = {target.area_id};
  if (!target.layer_id.empty()) {
    const Result<Layer> layer = store_.GetLayer(target.layer_id);
    if (!layer) {
      TRY(layout_.RequireLayer(target.layer_id));
      return layer.error();
    }
    places.push_back(layer->area_id);
  }
  const auto held = TRY(layout_.HoldPlaces(std::move(places)));
  TRY(layout_.RequireArea(target.area_id));
  if (!target.layer_id.empty()) TRY(layout_.RequireLayer(target.layer_id));
  // The deletion of its layer may have looked the binding up already: it is looked up again once
  // that is over, and one deleted meanwhile is not found.
  const auto binding_held = TRY(bindings_held_.Acquire(Context(), binding.id));
  const Result<VirtualDeviceCollection::Entry> found = Locate(context, binding.id);
  if (!found) return ResourceNotFound("device");

  if (target.layer_id.empty()) {
    const Result<Layer> copy = layout_.CloneLayer(found->binding.layer_id, target.area_id);
    if (!copy) return AsInternal(copy.error());
    target.layer_id = copy->id;
  }
  // Only the place goes to the manager: what was read of the rest may have changed since.
  const VirtualDevicePlace place_wanted{.id = binding.id,
                                        .area_id = std::move(target.area_id),
                                        .layer_id = std::move(target.layer_id)};
  return found->client->MoveVirtualDevice(context, place_wanted);
}

Result<VirtualDevice> BindingService::GetVirtualDevice(const Context& context,
                                                       std::string_view id) const {
  return TRY(Locate(context, id)).binding;
}

Result<VirtualDevice> BindingService::UpdateVirtualDevice(const Context& context,
                                                          const VirtualDevice& binding) const {
  return TRY(Locate(context, binding.id)).client->UpdateVirtualDevice(context, binding.id, binding);
}

Status BindingService::DeleteVirtualDevice(const Context& context, std::string_view id) const {
  return DeleteLocated(context, TRY(Locate(context, id)));
}

Status BindingService::DeleteLocated(const Context& context,
                                     const VirtualDeviceCollection::Entry& found) const {
  const std::string& id = found.binding.id;

  // The kind of the layer names the manager. Where it cannot, the one that listed the binding does.
  VirtualDeviceClient* client = found.client;
  if (const Result<DataKind> kind = GetDataKindOfLayer(context, found.binding.layer_id)) {
    if (kind->device_type.empty()) return Error("empty device type");
    if (VirtualDeviceClient* named = fetcher_.ClientForAnyCase(kind->device_type)) {
      client = named;
    } else {
      log::Warn("Unsupported delete func for {} called", kind->device_type);
    }
  }

  Status deleted = client->DeleteVirtualDevice(context, id);
  if (!deleted) log::Error("Layout service: {}", deleted.error());
  return deleted;
}

Status BindingService::Delete(const Context& context, std::string_view id) const {
  if (!DeleteVirtualDevice(context, id)) return Errorf("fail to delete device ({})", id);
  return {};
}

void BindingService::DeleteBindingsOf(const Context& context, const Layer& layer) const {
  for (const VirtualDevice& binding : layer.virtual_devices) {
    // Each is looked up again just before it goes: one moved to another layer since the layer was
    // read belongs to that layer now, and stays. A move that comes meanwhile waits for its end.
    const Result<KeyedLocks::Held> held = bindings_held_.Acquire(Context(), binding.id);
    if (!held) {
      log::Warn("Failed to delete virtual device {}: {}", binding.id, held.error());
      continue;
    }
    const Result<VirtualDeviceCollection::Entry> found = Locate(context, binding.id);
    if (found && found->binding.layer_id != layer.id) continue;
    const Status deleted = found ? DeleteLocated(context, *found) : Status(found.error());
    if (!deleted) {
      log::Warn("Failed to delete virtual device {}: fail to delete device ({})", binding.id,
                binding.id);
    }
  }
}

void BindingService::CleanVirtualDeviceOrphans(const Context& context) const {
  for (const VirtualDevice& binding : fetcher_.Fetch(context).All()) {
    if (context.Done()) return;

    // Each layer is looked up at the last moment, since users may be making layers meanwhile.
    const Result<Layer> layer = store_.GetLayer(binding.layer_id);
    if (layer) continue;
    if (!layer.Is(kErrNotFound)) {
      return log::Error("Unable to look for legacy logical devices: {}", layer.error());
    }

    if (const Status deleted = Delete(context, binding.id)) {
      log::Info("Legacy logical device {} removed", binding.id);
    } else {
      log::Error("Unable to remove legacy logical device {}: {}", binding.id, deleted.error());
    }
  }
}

Result<VirtualDeviceCollection::Entry> BindingService::Locate(const Context& context,
                                                              std::string_view id) const {
  std::optional<VirtualDeviceCollection::Entry> found = fetcher_.Fetch(context).WithId(id);
  if (!found) return Errorf("virtual device ({}) not found", id);
  return std::move(*found);
}

Result<DataKind> BindingService::GetDataKindOfLayer(const Context& context,
                                                    std::string_view layer_id) const {
  const Layer layer = TRY(layout_.GetLayerWithoutDevices(layer_id));
  return data_kinds_.GetEntityDataKind(context, layer.kind_id);
}

}  // namespace velmor::control
