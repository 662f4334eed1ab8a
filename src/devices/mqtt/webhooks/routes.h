// "/webhook/endpoints", where endpoints are managed, and "/webhook/urls", which senders call.

#pragma once

#include "devices/mqtt/webhooks/delivery.h"
#include "devices/mqtt/webhooks/endpoint_store.h"
#include "net/http/router.h"

namespace velmor::mqtt_manager {

void AddWebhookRoutes(const http::Router& router, const EndpointStore& endpoints,
                      const WebhookDelivery& delivery);

}  // namespace velmor::mqtt_manager
