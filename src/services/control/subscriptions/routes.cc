#include "services/control/subscriptions/routes.h"

#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct SubscriptionCancelRequest {
  std::string id;

  static constexpr auto kFields = Fields(Field("SubscriptionId", &SubscriptionCancelRequest::id));
};

}  // namespace

void AddSubscriptionRoutes(const http::Router& api, const Subscriptions& subscriptions) {
  http::Router routes = api.Group("/subscriptions", LineErrors());

  routes.Get("", [&subscriptions](http::Request&) -> Result<http::Response> {
    return JsonResponse(TRY(subscriptions.All()));
  });

  routes.Post("/subscribe", [&subscriptions](http::Request& request) -> Result<http::Response> {
    const auto wanted = TRY(ReadJson<SubscriptionRequest>(request));
    return JsonResponse(TRY(subscriptions.Subscribe(kUninterrupted, wanted)));
  });

  routes.Post("/unsubscribe", [&subscriptions](http::Request& request) -> Result<http::Response> {
    const auto cancelled = TRY(ReadJson<SubscriptionCancelRequest>(request));
    return JsonResponse(TRY(subscriptions.Unsubscribe(kUninterrupted, cancelled.id)));
  });
}

}  // namespace velmor::control
