// The routes of the local MQTT broker. They answer errors, refusals included, with the bare
// message under the error's status.

#pragma once

#include "net/http/router.h"
#include "platform/daemon/maintenance_jobs.h"
#include "services/admin/access/access.h"

namespace velmor::admin {

// GET "/getMQTTBrokerStatus" (open), POST "/startMQTTBroker", POST "/stopMQTTBroker", GET
// "/getMQTTCertConfig" (any signed-in user), POST "/regenerateMQTTCert" and POST "/deleteMQTTCert"
// (administrators). The start and the stop run as maintenance jobs of `jobs`, one at a time, to
// their end whether or not the client waits. `access` and `jobs` outlive the routes.
void AddBrokerRoutes(http::Router& api, const Access& access, MaintenanceJobs& jobs);

}  // namespace velmor::admin
