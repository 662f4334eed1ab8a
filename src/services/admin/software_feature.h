// The hub's software as a feature of the service: its install and update, the backup of its
// repository and the restore of one, and the support log, auto shutdown, Zigbee firmware and proxy
// settings of the appliance. It stands on the appliance's containers and command state.

#pragma once

#include "services/admin/features.h"

namespace velmor::admin {

Feature SoftwareFeature();

}  // namespace velmor::admin
