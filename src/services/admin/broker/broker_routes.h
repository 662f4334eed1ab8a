// The routes of the local MQTT broker. They answer errors, refusals included, with the bare
// message under the error's status.

#pragma once

#include "net/http/router.h"
#include "services/admin/access/access.h"

namespace velmor::admin {

// GET "/getMQTTBrokerStatus" (open), POST "/startMQTTBroker", POST "/stopMQTTBroker", GET
// "/getMQTTCertConfig" (any signed-in user), POST "/regenerateMQTTCert" and POST "/deleteMQTTCert"
// (administrators). `access` outlives the routes.
void AddBrokerRoutes(http::Router& api, const Access& access);

}  // namespace velmor::admin
