// The table of a daemon's routes as the walk of its routes reads it: one JSON line for each route,
// in the order of registration, with the most that its body may hold when that is not the server's
// bound, and whether its work goes on to its end when the client leaves.
//
//   {"methods":["POST"],"path":"/api/createUser"}
//   {"maxBodySize":1073741824,"methods":["POST"],"path":"/api/uploadFile"}
//   {"methods":["GET"],"outlivesClient":true,"path":"/api/restartLoomix"}

#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "net/http/router.h"
#include "platform/daemon/manager.h"
#include "value/json.h"

namespace velmor::test {

inline Status WriteRouteTable(const std::string& file, std::span<const http::RouteEntry> routes) {
  std::string table;
  for (const http::RouteEntry& route : routes) {
    Object line;
    line["methods"] = Value(route.methods);
    line["path"] = Value(route.path);
    if (route.max_body_size) {
      line["maxBodySize"] = Value(static_cast<uint64_t>(*route.max_body_size));
    }
    if (route.outlives_client) line["outlivesClient"] = Value(true);
    table += json::Encode(Value(std::move(line))).value_or("{}") + "\n";
  }
  return WriteFile(file, table);
}

// Makes the log's folder and `folders`, as a daemon's start does, so that its stores open.
inline Status SetUpFolders(const LogSettings& log, std::vector<std::string> folders) {
  static constexpr ManagerProgram kProgram{.name = "routes", .log_category = "routes"};
  return SetUpManager(kProgram, log, std::move(folders));
}

// The whole of a program `name` FILE that writes the table that `build` gives to FILE.
inline int RouteTableMain(int argc, char** argv, std::string_view name,
                          const std::function<Result<std::vector<http::RouteEntry>>()>& build) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %.*s FILE\n", static_cast<int>(name.size()), name.data());
    return 2;
  }
  const Result<std::vector<http::RouteEntry>> routes = build();
  if (!routes) {
    std::fprintf(stderr, "%s\n", routes.error().Text().c_str());
    return 2;
  }
  if (const Status written = WriteRouteTable(argv[1], *routes); !written) {
    std::fprintf(stderr, "%s\n", written.error().Text().c_str());
    return 2;
  }
  return 0;
}

}  // namespace velmor::test
