// The MQTT manager's features put together, and its REST API.

#pragma once

#include <functional>

#include "devices/mqtt/bindings/bindings.h"
#include "devices/mqtt/core/manager.h"
#include "devices/mqtt/webhooks/delivery.h"
#include "devices/mqtt/webhooks/endpoint_store.h"
#include "net/http/router.h"

namespace velmor::mqtt_manager {

class Service {
 public:
  Service(Tables tables, EndpointStore endpoints, const peer::Client& trigger_manager);

  // Starts the stored subscriptions. They end with the service.
  Status Start() { return manager_.Start(); }

  // The routes, which must not outlive the service. "/server/stop" calls `stop`.
  http::Router Routes(std::function<void()> stop);

  // Ends the posts of readings that webhook calls still wait for, so that the calls end; their
  // senders are answered as for a trigger manager that could not be reached. For the stop.
  void EndPosts() const { posting_.Cancel(); }

 private:
  // A webhook call's posts go on when its sender hangs up, and end at the stop.
  const CancelableContext posting_ = Context().WithCancel();
  Manager manager_;
  const EndpointStore endpoints_;
  const Bindings bindings_;
  const WebhookDelivery delivery_;
};

}  // namespace velmor::mqtt_manager
