// The table of a daemon's routes as the walk of its routes reads it: one JSON line for each route,
// in the order of registration.
//
//   {"methods":["POST"],"path":"/api/createUser"}

#pragma once

#include <cstdio>
#include <span>
#include <string>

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
    table += json::Encode(Value(std::move(line))).value_or("{}") + "\n";
  }
  return WriteFile(file, table);
}

// Makes the log's folder and `folders`, as a daemon's start does, so that its stores open.
inline Status SetUpFolders(const LogSettings& log, std::vector<std::string> folders) {
  static constexpr ManagerProgram kProgram{.name = "routes", .log_category = "routes"};
  return SetUpManager(kProgram, log, std::move(folders));
}

// The end of a program that wrote a table, or failed to.
inline int Finish(const Status& written) {
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().Text().c_str());
    return 2;
  }
  return 0;
}

}  // namespace velmor::test
