#include "services/control/subscriptions/subscriptions.h"

#include "base/text.h"
#include "platform/log/log.h"

namespace velmor::control {
namespace {

constexpr std::string_view kIdPrefix = "sub-";
constexpr std::string_view kNamePrefix = "Subscription: ";
constexpr std::string_view kBindingMember = "sub:virtualdevice:";
constexpr int64_t kAreaCover = 3;

// A text without the first prefix stays as it is.
std::string SwapPrefix(std::string_view text, std::string_view from, std::string_view to) {
  return ConsumePrefix(text, from) ? fmt::format("{}{}", to, text) : std::string(text);
}

Subscription SubscriptionOf(const ResourceGroup& group) {
  return {SwapPrefix(group.id, kGroupIdPrefix, kIdPrefix),
          std::string(TrimPrefix(group.name, kNamePrefix))};
}

void LogRollBack(std::string_view part, const Status& undone) {
  if (!undone) log::Error("failed to rollback {}: {}", part, undone.error());
}

// Sets `key` of `object` as `before` has it, or takes it away where `before` has none.
void PutBack(Value& object, const Value& before, std::string_view key) {
  if (const Value* member = before.Find(key)) {
    object.Set(key, *member);
  } else {
    object.MutableObject().erase(std::string(key));
  }
}

// The group that records a subscription of `name`, yet without its members.
GroupChange GroupOf(std::string_view name) {
  return {.name = fmt::format("{}{}", kNamePrefix, name),
          .icon_name = "subscription.jpg",
          .color = "FFFFFFFF"};
}

}  // namespace

Result<std::vector<Subscription>> Subscriptions::All() const {
  std::vector<Subscription> subscriptions;
  for (const ResourceGroup& group : TRY(groups_.All())) {
    if (group.name.starts_with(TrimSpace(kNamePrefix))) {
      subscriptions.push_back(SubscriptionOf(group));
    }
  }
  return subscriptions;
}

Result<Subscription> Subscriptions::Subscribe(const Context& context,
                                              const SubscriptionRequest& request) const {
  Parts made;
  Result<Subscription> subscription = Build(context, request, made);
  if (!subscription) RollBack(context, made);
  return subscription;
}

Result<Subscription> Subscriptions::Build(const Context& context,
                                          const SubscriptionRequest& request, Parts& made) const {
  // The group's name is the longest made of the subscription's, so checking it first refuses a
  // name too long for any of them before anything is made (and named in the identifier map).
  TRY(ResourceGroup::Make(GroupOf(request.name)));
  const DataKind kind = TRY(data_kinds_.GetEntityDataKind(context, request.kind_id));
  if (kind.device_type != "MQTT" && kind.device_type != "Webhook") return kErrUnsupportedDeviceType;

  const AreaOptions area{.name = "Sub(Area): " + request.name, .cover = kAreaCover};
  made.area_id = TRY(layout_.CreateArea(area)).id;
  const LayerOptions layer{.name = "Sub(Layer): " + request.name, .kind_id = request.kind_id};
  made.layer_id = TRY(layout_.CreateLayer(layer, made.area_id)).id;

  const NewVirtualDevice wanted{.device_id = request.device_id,
                                .kind_id = kind.id,
                                .area_id = made.area_id,
                                .layer_id = made.layer_id,
                                .name = "Sub(Binding): " + request.name};
  VirtualDevice binding = TRY(mqtt_.CreateVirtualDevice(context, wanted));
  made.binding_id = binding.id;
  binding.enabled = true;
  TRY(bindings_.UpdateVirtualDevice(context, binding));

  if (!request.trigger_id.empty()) TRY(AssociateTrigger(request.trigger_id, made));
  return SubscriptionOf(TRY(Record(request.name, made)));
}

Status Subscriptions::AssociateTrigger(const std::string& trigger_id, Parts& made) const {
  std::string before = TRY(event_triggers_.Get(trigger_id));
  made.trigger_left = TRY(event_triggers_.ModifyKeyLayer(trigger_id, made.layer_id));
  made.trigger_id = trigger_id;
  made.trigger_before = std::move(before);

  // The store logs a failure, and the user can still switch the trigger on.
  if (Result<std::string> enabled = event_triggers_.ModifyEnable(trigger_id, true)) {
    made.trigger_left = std::move(*enabled);
  }
  return {};
}

// Puts back only the members that the subscription set, and only while the trigger is as it left
// it: another request may have changed the trigger since, and its change is newer.
void Subscriptions::DissociateTrigger(const Parts& made) const {
  const Result<Value> before = ParseDocument(made.trigger_before);
  if (!before) return LogRollBack("trigger", before.error());
  const auto undo = [&before](Value& trigger) {
    PutBack(trigger, *before, "Enable");
    if (trigger["KeyCondition"].IsObject()) {
      PutBack(trigger.MutableObject()["KeyCondition"], (*before)["KeyCondition"], "LayerId");
    }
  };
  const Status undone = event_triggers_.Undo(made.trigger_id, made.trigger_left, undo);
  if (undone.Is(kErrChangedSince)) {
    log::Warn("trigger {} was changed during the subscription, which leaves it so",
              made.trigger_id);
    return;
  }
  LogRollBack("trigger", undone);
}

Result<ResourceGroup> Subscriptions::Record(std::string_view name, const Parts& made) const {
  GroupChange group = GroupOf(name);
  group.add_members = {"sub:area:" + made.area_id, "sub:layer:" + made.layer_id,
                       std::string(kBindingMember) + made.binding_id};
  if (!made.trigger_id.empty()) group.add_members.push_back("sub:event-trigger:" + made.trigger_id);
  return groups_.Create(group);
}

void Subscriptions::RollBack(const Context& context, const Parts& made) const {
  if (!made.trigger_id.empty()) DissociateTrigger(made);
  if (!made.binding_id.empty()) LogRollBack("vdev", bindings_.Delete(context, made.binding_id));
  if (!made.layer_id.empty()) LogRollBack("layer", layout_.DeleteLayer(made.layer_id));
  if (!made.area_id.empty()) LogRollBack("area", layout_.DeleteArea(made.area_id));
}

Result<SubscriptionCancelReply> Subscriptions::Unsubscribe(const Context& context,
                                                           std::string_view id) const {
  const ResourceGroup group = TRY(groups_.Get(SwapPrefix(id, kIdPrefix, kGroupIdPrefix)));

  SubscriptionCancelReply deleted;
  for (std::string_view member : group.members) {
    if (!ConsumePrefix(member, kBindingMember)) continue;
    deleted = TRY(Dismantle(context, member));
    break;
  }

  TRY(groups_.Delete(group.id));
  deleted.subscription = id;
  return deleted;
}

// The binding may have been moved since, so it and not the group says which layer and area go.
Result<SubscriptionCancelReply> Subscriptions::Dismantle(const Context& context,
                                                         std::string_view binding_id) const {
  const VirtualDevice binding = TRY(bindings_.GetVirtualDevice(context, binding_id));
  TRY(bindings_.DeleteVirtualDevice(context, binding.id));
  SubscriptionCancelReply deleted{.virtual_device = binding.id};

  if (TRY(layout_.GetLayer(context, binding.layer_id)).virtual_devices.empty()) {
    TRY(layout_.DeleteLayer(binding.layer_id));
    deleted.layer = binding.layer_id;
  }
  if (TRY(layout_.GetArea(context, binding.area_id)).layers.empty()) {
    TRY(layout_.DeleteArea(binding.area_id));
    deleted.area = binding.area_id;
  }
  return deleted;
}

}  // namespace velmor::control
