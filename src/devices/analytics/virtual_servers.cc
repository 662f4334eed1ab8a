/*
 * Creates, reads, edits and deletes the bindings that tie a device node to an area and a layer.
 * Records live as JSON in the registry's binding store, while List and the duplicate check read
 * the registry's snapshot instead. Writers therefore store first and then call Reload, so that the
 * next snapshot shows the change. Update and SetEnabled share one read-modify-write path, Change,
 * and differ just in the edit they pass to it.
 */
#include "devices/analytics/virtual_servers.h"

#include <algorithm>

#include "devices/analytics/data_kinds.h"
#include "platform/log/log.h"
#include "value/json.h"

namespace velmor::analytics {

std::vector<BoundServer> VirtualServers::List() const { return registry_.Snapshot()->bindings; }

Result<BoundServer> VirtualServers::Create(std::string_view family, const CreateRequest& request) {
  const std::lock_guard lock(registry_.BindingMutex());
  // A copy kept for the whole call: the node found in it is still read for its channel when the
  // record is built.
  const std::vector<Server> devices =
      family == kCameraType ? registry_.Cameras() : registry_.Servers();

  // Zero stands for a data kind without an event type, so the call ends before a node is looked
  // up.
  const int64_t event_type = EventTypeOf(request.data_kind_id);
  if (event_type == 0) {
    return Error(fmt::format("Unsupported DataKind. DataKind:{}", request.data_kind_id));
  }
  const Node* node = nullptr;
  for (const Server& device : devices) {
    node = device.FindNode(request.node_id);
    if (node != nullptr) break;
  }
  if (node == nullptr) return Error("server not found.");

  // Area, layer and node must all match to refuse: a node bound in layer 1 of an area may be bound
  // again in layer 2. The binding mutex, held since the start, keeps a second Create from passing
  // this check before the first has stored its record.
  const std::vector<BoundServer> bindings = registry_.Snapshot()->bindings;
  if (std::ranges::any_of(bindings, [&request](const BoundServer& binding) {
        return binding.area_id == request.area_id && binding.layer_id == request.layer_id &&
               binding.device_id == request.node_id;
      })) {
    return Error(
        fmt::format("Already bound server. id:{} layerId:{}", request.node_id, request.layer_id));
  }

  BoundServer created{.id = NewIdentifier(),
                      .name = request.name,
                      .num_order = request.num_order,
                      .area_id = request.area_id,
                      .layer_id = request.layer_id,
                      .data_kind_id = request.data_kind_id,
                      .device_id = request.node_id,
                      .event_type = event_type,
                      .channel = node->channel};
  created.virtual_device_id = created.id;
  TRY(storage::CreateJson(registry_.BindingStore(), created.id, created));
  registry_.Reload();
  return created;
}

Result<BoundServer> VirtualServers::Get(std::string_view ident) {
  const std::lock_guard lock(registry_.BindingMutex());
  const std::string body = TRY(registry_.BindingStore().Read(ident));
  BoundServer record;
  if (const Status decoded = json::DecodeInto(body, record); !decoded) {
    log::Error("Virtual server unmarshal error. ERR : {}", decoded.error());
  }
  return record;
}

// Unlike in Get, a body that does not decode ends the call, so a partly read record is not written
// back over the stored one.
Result<BoundServer> VirtualServers::Change(std::string_view ident,
                                           const std::function<void(BoundServer&)>& change) {
  const std::lock_guard lock(registry_.BindingMutex());
  storage::Storage& store = registry_.BindingStore();
  BoundServer record = TRY(json::Decode<BoundServer>(TRY(store.Read(ident))));
  change(record);
  TRY(storage::UpdateJson(store, ident, record));
  registry_.Reload();
  return record;
}

Result<BoundServer> VirtualServers::Update(std::string_view ident, const BindingChange& change) {
  return Change(ident, [&change](BoundServer& record) {
    // An absent field leaves the stored value alone: a change with just the name set keeps order,
    // area, layer and enabled.
    if (change.name) record.name = *change.name;
    if (change.num_order) record.num_order = *change.num_order;
    if (change.area_id) record.area_id = *change.area_id;
    if (change.layer_id) record.layer_id = *change.layer_id;
    if (change.enabled) record.enabled = *change.enabled;
  });
}

Result<BoundServer> VirtualServers::SetEnabled(std::string_view ident, bool enabled) {
  return Change(ident, [enabled](BoundServer& record) { record.enabled = enabled; });
}

Status VirtualServers::Delete(std::string_view ident) {
  const std::lock_guard lock(registry_.BindingMutex());
  TRY(registry_.BindingStore().Delete(ident));
  registry_.Reload();
  return {};
}

}  // namespace velmor::analytics
