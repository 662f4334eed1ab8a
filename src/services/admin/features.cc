#include "services/admin/features.h"

#include "services/admin/appliance_feature.h"
#include "services/admin/certificates_feature.h"
#include "services/admin/federation_feature.h"
#include "services/admin/files_feature.h"
#include "services/admin/hubs_feature.h"
#include "services/admin/sensors_feature.h"
#include "services/admin/software_feature.h"
#include "services/admin/users_feature.h"

namespace velmor::admin {

std::span<const Feature> Features() {
  // Each feature adds its row here as it lands: sign-in and users, the appliance, its software,
  // and the coordinator's federation and readings.
  static const Feature kFeatures[] = {UsersFeature(),   ApplianceFeature(),  SoftwareFeature(),
                                      HubsFeature(),    FederationFeature(), CertificatesFeature(),
                                      SensorsFeature(), FilesFeature()};
  return kFeatures;
}

}  // namespace velmor::admin
