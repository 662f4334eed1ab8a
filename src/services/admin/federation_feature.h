// The coordinator's federation as a feature of the service: its links with the maker's cloud
// account service and with a main coordinator, and the routes that set them up.

#pragma once

#include "services/admin/features.h"

namespace velmor::admin {

Feature FederationFeature();

}  // namespace velmor::admin
