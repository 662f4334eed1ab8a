// The hub appliance as a feature of the service: the routes through which an administrator manages
// the hub's own system, such as its local MQTT broker and its network.

#pragma once

#include "services/admin/features.h"

namespace velmor::admin {

Feature ApplianceFeature();

}  // namespace velmor::admin
