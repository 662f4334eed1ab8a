// The routes of the certificate page under "/api": the client-certificate switch and files, the
// service's server pair uploaded, revoked or obtained from the ACME authority, and the copy of a
// user's certificate among the client certificates at a trusted caller's request.

#pragma once

#include <functional>
#include <string>

#include "net/http/router.h"
#include "platform/daemon/maintenance_jobs.h"
#include "services/admin/access/access.h"
#include "services/admin/certificates/acme_certificates.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/containers/containers.h"
#include "services/admin/web/https_registry.h"

namespace velmor::admin {

// What the routes use; it outlives them.
struct CertificateRoutesContext {
  const Access& access;
  AsyncCommandState& commands;
  HubContainers& containers;
  HttpsRegistry& registry;
  AcmeCertificates& acme;
  // The files that the HTTPS listener loads, where a revoke lays the shipped pair down.
  std::string listener_certificate_file;
  std::string listener_key_file;
  // This service's own managed hub, which takes the ACME domain as its name.
  std::function<Status(const Context& context)> refresh_own_hub;
  // Hides the built-in administrator once the service has a public name.
  std::function<Status()> disable_default_admin;
  // Run an installation of certificates and a restart to their ends, whether or not the client
  // waits.
  MaintenanceJobs& jobs;
};

// The kind of maintenance job that installs or renews the service's certificates.
inline constexpr std::string_view kCertificatesJob = "certificates";

// GET "/api/isClientCertEnabled", POST "/api/SetClientCert", GET "/api/listClientCertFiles",
// POST "/api/installClientCertFile", POST "/api/uninstallClientCertFile",
// GET "/api/getCoordinatorSSL", POST "/api/installCoordinatorCert",
// GET "/api/revokeCoordinatorCert", POST "/api/installCoordinatorACMECert" and
// POST "/api/updateCoordinatorUserCert".
void AddCertificateRoutes(http::Router& api, const CertificateRoutesContext& context);

}  // namespace velmor::admin
