// Whether the service has been set up, as the coordinator's set-up route tells it.

#pragma once

#include <string>

#include "services/admin/modes/modes.h"
#include "services/admin/store/store.h"
#include "value/record.h"

namespace velmor::admin {

struct CanInitResponse {
  std::string status;
  bool can_initialize = false;
  bool can_reset = false;
  std::string registered_host;  // Of the main coordinator; empty when there is none.

  static constexpr auto kFields =
      Fields(Field("status", &CanInitResponse::status),
             Field("canInitialize", &CanInitResponse::can_initialize),
             Field("canReset", &CanInitResponse::can_reset),
             Field("registeredHost", &CanInitResponse::registered_host));
};

// Set up means that an administrator existed when the store was last opened.
CanInitResponse MakeCanInitResponse(const Store& store, const ServiceModes& modes);

}  // namespace velmor::admin
