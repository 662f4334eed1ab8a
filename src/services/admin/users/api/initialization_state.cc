#include "services/admin/users/api/initialization_state.h"

namespace velmor::admin {

CanInitResponse MakeCanInitResponse(const Store& store, const ServiceModes& modes) {
  const bool initialized = store.HasAdmin();
  return {.status = initialized ? "initialized" : "not initialized",
          .can_initialize = !initialized,
          .can_reset = initialized,
          .registered_host = modes.MainCoordinator()};
}

}  // namespace velmor::admin
