/*
 * Joins the manager, the bindings and the webhook delivery into one service and maps the REST
 * paths to them. The record routes, the bindings and the summary share one Manager, and webhook
 * calls reach the bindings through the delivery.
 */
#include "devices/mqtt/service.h"

#include "devices/mqtt/bindings/routes.h"
#include "devices/mqtt/core/api.h"
#include "devices/mqtt/core/record_routes.h"
#include "devices/mqtt/records/data_kinds.h"
#include "devices/mqtt/summary.h"
#include "devices/mqtt/webhooks/routes.h"
#include "platform/rest/health.h"
#include "platform/rest/replies.h"

namespace velmor::mqtt_manager {

// Members are built in the header's order, not this list's: `delivery_` takes `bindings_` and
// `posting_`, so it must stay declared after both.
Service::Service(Tables tables, EndpointStore endpoints, const peer::Client& trigger_manager)
    : manager_(std::move(tables), trigger_manager),
      endpoints_(std::move(endpoints)),
      bindings_(manager_),
      delivery_(bindings_, trigger_manager, posting_) {}

http::Router Service::Routes(std::function<void()> stop) {
  const auto list_kinds = [](http::Request& /*request*/) { return JsonResponse(DataKinds()); };
  const auto stop_server = [stop = std::move(stop)](http::Request& /*request*/) {
    // RunServer() passes a `stop` that only cancels a context, so this reply can still go out
    // during the shutdown.
    stop();
    return http::EmptyResponse();
  };
  const auto summarize = [this](http::Request& /*request*/) -> Result<http::Response> {
    const auto read = [this](const Tables& tables) { return SummarizeDevices(tables, endpoints_); };
    return RecordResponse(TRY(manager_.Use(read)));
  };

  http::Router router;
  router.Get("/health", ServeHealth);
  router.Get("/datakinds", Named("GetDataKinds", list_kinds));
  router.Get("/server/stop", Named("server/stop", stop_server));
  router.Get("/summary/devices", http::Wrap(RecordErrors(), Named("GetSummaryDevices", summarize)));
  AddRecordRoutes(router, manager_);
  AddWebhookRoutes(router, endpoints_, delivery_);
  AddBindingRoutes(router, bindings_);
  return router;
}

}  // namespace velmor::mqtt_manager
