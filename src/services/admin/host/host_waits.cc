#include "services/admin/host/host_waits.h"

#include "base/environment.h"
#include "base/numbers.h"
#include "platform/installation/paths.h"

namespace velmor::admin {

Duration HostWait(Duration nominal) {
  if (!installation::IsRootMoved()) return nominal;
  const std::optional<int> percent = ToOptional(ParseInt<int>(GetEnvironment("HOST_WAIT_PERCENT")));
  if (!percent || *percent < 1 || *percent > 100) return nominal;
  return nominal * *percent / 100;
}

}  // namespace velmor::admin
