// The control manager, marbeck: the hub's central REST API and the broker of its message bus.

#pragma once

#include "base/context.h"
#include "platform/daemon/manager.h"
#include "platform/installation/services.h"

namespace velmor::control {

inline constexpr ManagerProgram kProgram{
    .name = "marbeck",
    .service = {installation::kControlManager.id, installation::kControlManager.display_name,
                "Velmor Control Manager Service."},
    .log_category = "control",
    .title = "Control Manager",
    .server_name = "Control Manager",
};

// Serves until the context ends; then stops the servers, the features and last the broker.
Status Run(const Context& context);

}  // namespace velmor::control
