// The administration service's table of routes, as the service builds it for the host and the
// settings that it finds: it starts as resolan does, writes the table to FILE and ends without
// serving. The service's own lines go to the standard output as usual.
//
//   resolan_routes FILE

#include "base/context.h"
#include "route_table.h"
#include "services/admin/admin_service.h"

namespace velmor::admin {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  std::vector<http::RouteEntry> table;
  const ServiceOptions options{.routes_built = [&table](std::span<const http::RouteEntry> routes) {
    table.assign(routes.begin(), routes.end());
  }};
  TRY(RunServiceWith(Context(), options));
  return table;
}

}  // namespace
}  // namespace velmor::admin

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "resolan_routes", velmor::admin::Table);
}
