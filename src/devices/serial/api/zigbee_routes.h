// The routes below "/zigbee/dongles" and "/zigbee/lights".

#pragma once

#include "devices/serial/registry/device_records.h"
#include "devices/serial/status/status_store.h"
#include "devices/serial/zigbee/operations/operations.h"
#include "net/http/router.h"

namespace velmor::serial {

// `zigbee` and `records` must outlive the router.
void AddZigbeeRoutes(const http::Router& router, const zigbee::Operations& zigbee,
                     DeviceRecords& records, const StatusStore& statuses);

}  // namespace velmor::serial
