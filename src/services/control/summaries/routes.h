// GET "/summary/devices".

#pragma once

#include <functional>

#include "base/task.h"
#include "net/http/router.h"
#include "services/control/summaries/device_summaries.h"

namespace velmor::control {

using DeviceListObserver = std::function<void(const Context& context, const List& devices)>;

// After each reply, `observer` is given the devices in a task of `tasks`. That group and
// `summaries` must outlive the router.
void AddDeviceSummaryRoute(const http::Router& api, DeviceSummaries& summaries, TaskGroup& tasks,
                           DeviceListObserver observer);

}  // namespace velmor::control
