#include "services/admin/certificates/server_certificate.h"

#include "base/file.h"
#include "base/path.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {

Status RevokeCoordinatorCertFiles() {
  const std::string folder = CoordCertDir();
  for (const std::string_view name :
       {"coordinator.crt", "coordinator.key", "coordinator_backup.crt", "coordinator_backup.key"}) {
    Remove(JoinPath(folder, name)).Ignore();
  }
  const std::string names = JoinPath(CmConfDir(), "certnames.dat");
  if (const Status cleared = ReplaceFile(names, "{}", 0644); !cleared) {
    ServiceLog()->Print(fmt::format("fail to save {}, {}", names, cleared.error()));
  }
  return {};
}

}  // namespace velmor::admin
