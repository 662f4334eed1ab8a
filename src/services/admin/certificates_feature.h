// The certificates of the service and of the control manager's clients as a feature of the
// service: the routes of the certificate page and the daily renewal of an ACME certificate.

#pragma once

#include "services/admin/features.h"

namespace velmor::admin {

Feature CertificatesFeature();

}  // namespace velmor::admin
