// Where the resources of feature packages come from and go to.

#pragma once

#include "services/control/actions/action_store.h"
#include "services/control/layout/layout_service.h"
#include "services/control/triggers/trigger_store.h"

namespace velmor::control {

struct ResourceStores {
  const LayoutService& layout;
  const BasePropertyStore& base_properties;
  const ActionStore& actions;
  const TriggerStore& event_triggers;
  const TriggerStore& timer_triggers;
};

}  // namespace velmor::control
