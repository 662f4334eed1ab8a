// The administration service's table of routes, as the service builds it for the host and the
// settings that it finds: it starts as resolan does, writes the table to FILE and ends without
// serving. The service's own lines go to the standard output as usual.
//
//   resolan_routes FILE

#include <cstdio>
#include <string>

#include "base/context.h"
#include "route_table.h"
#include "services/admin/admin_service.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: resolan_routes FILE\n", stderr);
    return 2;
  }
  velmor::Status written;
  const velmor::admin::ServiceOptions options{
      .routes_built = [&](std::span<const velmor::http::RouteEntry> routes) {
        written = velmor::test::WriteRouteTable(argv[1], routes);
      }};
  velmor::Status listed = velmor::admin::RunServiceWith(velmor::Context(), options);
  return velmor::test::Finish(listed ? written : listed);
}
