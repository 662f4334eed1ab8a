// A subscription puts one device of the MQTT manager into the layout in a single step: it makes an
// area, a layer and a binding, and may point an event trigger at them. Its only record is a
// resource group whose members name those parts.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/control/bindings/mqtt_client.h"
#include "services/control/groups/group_store.h"
#include "services/control/layout/binding_service.h"
#include "services/control/triggers/trigger_store.h"

namespace velmor::control {

struct SubscriptionRequest {
  std::string name;
  std::string device_id;
  std::string kind_id;
  std::string trigger_id;  // Empty for none.

  static constexpr auto kFields = Fields(
      Field("Name", &SubscriptionRequest::name), Field("DeviceId", &SubscriptionRequest::device_id),
      Field("KindId", &SubscriptionRequest::kind_id),
      Field("AssociateToTrigger", &SubscriptionRequest::trigger_id));
};

struct Subscription {
  std::string id;
  std::string name;

  static constexpr auto kFields =
      Fields(Field("Id", &Subscription::id), Field("Name", &Subscription::name));
};

// The identifiers of what a cancellation has deleted; empty for what stays.
struct SubscriptionCancelReply {
  std::string subscription;
  std::string area;
  std::string layer;
  std::string virtual_device;

  static constexpr auto kFields =
      Fields(Field("SubscriptionDeleted", &SubscriptionCancelReply::subscription),
             Field("AreaDeleted", &SubscriptionCancelReply::area),
             Field("LayerDeleted", &SubscriptionCancelReply::layer),
             Field("VirtualDeviceDeleted", &SubscriptionCancelReply::virtual_device));
};

// All methods may be called from any thread.
class Subscriptions {
 public:
  // Everything must outlive the object.
  Subscriptions(const LayoutService& layout, const BindingService& bindings, MqttClient& mqtt,
                DataKindCache& data_kinds, GroupStore& groups, const TriggerStore& event_triggers)
      : layout_(layout),
        bindings_(bindings),
        mqtt_(mqtt),
        data_kinds_(data_kinds),
        groups_(groups),
        event_triggers_(event_triggers) {}

  Result<std::vector<Subscription>> All() const;

  // A step that fails undoes those before it. The trigger manager is not asked to reload.
  Result<Subscription> Subscribe(const Context& context, const SubscriptionRequest& request) const;

  // Deletes the binding, its layer and area if that leaves them empty, and then the group. A step
  // that fails undoes nothing. The trigger stays as it is.
  Result<SubscriptionCancelReply> Unsubscribe(const Context& context, std::string_view id) const;

 private:
  // What a subscription has done so far; empty for what it has not.
  struct Parts {
    std::string area_id;
    std::string layer_id;
    std::string binding_id;
    std::string trigger_id;
    // The trigger as it was before, and the text that the subscription's last change of it gave.
    std::string trigger_before;
    std::string trigger_left;
  };

  Result<Subscription> Build(const Context& context, const SubscriptionRequest& request,
                             Parts& made) const;
  Status AssociateTrigger(const std::string& trigger_id, Parts& made) const;
  void DissociateTrigger(const Parts& made) const;
  Result<ResourceGroup> Record(std::string_view name, const Parts& made) const;
  void RollBack(const Context& context, const Parts& made) const;

  Result<SubscriptionCancelReply> Dismantle(const Context& context,
                                            std::string_view binding_id) const;

  const LayoutService& layout_;
  const BindingService& bindings_;
  MqttClient& mqtt_;
  DataKindCache& data_kinds_;
  GroupStore& groups_;
  const TriggerStore& event_triggers_;
};

}  // namespace velmor::control
