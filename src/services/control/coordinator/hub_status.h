// How the control manager makes the status that it reports to its coordinator.

#pragma once

#include "platform/coordinator/hub_status.h"
#include "services/control/actions/action_store.h"
#include "services/control/layout/layout_service.h"
#include "services/control/readings/sensor_database.h"

namespace velmor::control {

// What a status is made of, besides the machine's own figures.
struct StatusSources {
  // Any thread may call this. A source that fails is logged, and leaves its figures 0.
  coordinator::VssStatus CreateStatus(const Context& context) const;

  const LayoutService& layout;
  SensorDatabase& readings;
  const ActionStore& actions;
};

}  // namespace velmor::control
