// The administration service's table of routes, as the service builds it for the host and the
// settings that it finds: it starts as resolan does, writes one JSON line for each route to FILE,
// in the order of registration, and ends without serving. The service's own lines go to the
// standard output as usual.
//
//   resolan_routes FILE  ->  {"methods":["POST"],"path":"/api/createUser"}

#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/file.h"
#include "services/admin/admin_service.h"
#include "value/json.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: resolan_routes FILE\n", stderr);
    return 2;
  }
  std::string table;
  const velmor::admin::ServiceOptions options{
      .routes_built = [&table](std::span<const velmor::http::RouteEntry> routes) {
        for (const velmor::http::RouteEntry& route : routes) {
          velmor::Object line;
          line["methods"] = velmor::Value(route.methods);
          line["path"] = velmor::Value(route.path);
          table += velmor::json::Encode(velmor::Value(std::move(line))).value_or("{}") + "\n";
        }
      }};
  velmor::Status listed = velmor::admin::RunServiceWith(velmor::Context(), options);
  if (listed) listed = velmor::WriteFile(argv[1], table);
  if (!listed) {
    std::fprintf(stderr, "%s\n", listed.error().Text().c_str());
    return 2;
  }
  return 0;
}
