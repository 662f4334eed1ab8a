// The views of the stored readings. `database` must outlive the router.

#pragma once

#include "net/http/router.h"
#include "services/control/readings/sensor_database.h"

namespace velmor::control {

// The older ones: "/view/records", in numbered pages, and "/summary/readings".
void AddReadingListRoutes(const http::Router& api, SensorDatabase& database);

// "/view/data" and "/view/data/search", whose pages move by time.
void AddReadingPageRoutes(const http::Router& api, SensorDatabase& database);

}  // namespace velmor::control
