// "/mqtt/...": certificates, brokers, topics and virtual devices as they are stored, and the
// reload.

#pragma once

#include "devices/mqtt/core/manager.h"
#include "net/http/router.h"

namespace velmor::mqtt_manager {

void AddRecordRoutes(const http::Router& router, Manager& manager);

}  // namespace velmor::mqtt_manager
