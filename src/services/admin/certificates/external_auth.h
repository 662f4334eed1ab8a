// The control manager's external authentication: while it is on, the control manager takes the
// sessions of this service, and the service lets only signed-in users through to it. The switch
// is "Auth" "UseExternalAuth" of the control manager's configuration document, which the service
// also copies to its own "config.json", where its start reads it.

#pragma once

#include "base/result.h"
#include "services/admin/modes/modes.h"

namespace velmor::admin {

// The switch as the control manager's document has it; false when the document or the member is
// missing, or the member is no boolean. Fails when the document cannot be read or parsed.
Result<bool> GetExternalAuth();

// Sets the switch in the control manager's document and its copy in the service's "config.json"
// (SetMarbeckSwitch()). The service's own flag takes `on` at once, whether or not the document was
// saved; the save's failure is returned. The control manager reads the document when its container
// restarts.
Status SetExternalAuth(bool on, ServiceModes& modes);

}  // namespace velmor::admin
