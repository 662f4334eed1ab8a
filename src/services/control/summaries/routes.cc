#include "services/control/summaries/routes.h"

#include <memory>

#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct DeviceListReply {
  List devices;

  static constexpr auto kFields = Fields(Field("Devices", &DeviceListReply::devices));
};

}  // namespace

void AddDeviceSummaryRoute(const http::Router& api, DeviceSummaries& summaries, TaskGroup& tasks,
                           DeviceListObserver observer) {
  http::Router routes = api.Group("/summary");

  routes.Get("/devices",
             [&, observer = std::move(observer)](http::Request& request) -> Result<http::Response> {
               // Held once, by the reply and the observer, and counted among the server's held
               // bodies, so that many listings at once wait for room or are refused.
               size_t cost = 0;
               const auto reply = std::make_shared<const DeviceListReply>(
                   DeviceListReply{summaries.GetDevices(request.GetContext(), &cost)});
               TRY(request.HoldDecoded(cost));
               request.AfterReply([&tasks, observer, reply](const http::ReplySummary&) {
                 std::ignore = Logged(tasks.Spawn([observer, reply](const Context& context) {
                   observer(context, reply->devices);
                 }));
               });
               return JsonReply(*reply);
             });
}

}  // namespace velmor::control
