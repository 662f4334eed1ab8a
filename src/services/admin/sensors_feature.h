// The coordinator's readings as a feature of the service: the ingest of what hubs push, the
// labels and units, the listing and the chart data.

#pragma once

#include "services/admin/features.h"

namespace velmor::admin {

Feature SensorsFeature();

}  // namespace velmor::admin
