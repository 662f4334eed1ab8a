#include "services/control/summaries/routes.h"

#include "services/control/replies/replies.h"

namespace velmor::control {

void AddDeviceSummaryRoute(const http::Router& api, DeviceSummaries& summaries, TaskGroup& tasks,
                           DeviceListObserver observer) {
  http::Router routes = api.Group("/summary");

  routes.Get("/devices", [&, observer = std::move(observer)](http::Request& request) {
    const List devices = summaries.GetDevices(request.GetContext());
    request.AfterReply([&tasks, observer, devices](const http::ReplySummary&) {
      std::ignore = Logged(
          tasks.Spawn([observer, devices](const Context& context) { observer(context, devices); }));
    });
    return JsonReply(Object{{"Devices", devices}});
  });
}

}  // namespace velmor::control
