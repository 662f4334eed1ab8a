/*
 * Reads and sets one switch through the control manager's document, and hands each new value to
 * the running service's modes.
 */
#include "services/admin/certificates/external_auth.h"

#include "services/admin/certificates/marbeck_document.h"

namespace velmor::admin {

Result<bool> GetExternalAuth() { return GetMarbeckSwitch("Auth", "UseExternalAuth"); }

Status SetExternalAuth(bool on, ServiceModes& modes) {
  const Status saved = SetMarbeckSwitch("Auth", "UseExternalAuth", on);
  modes.SetUseCoordinatorAuth(on);
  return saved;
}

}  // namespace velmor::admin
