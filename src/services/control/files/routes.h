// The two APIs for files. Both reach the action data folder, each with rules, records and statuses
// of its own, which their clients rely on.

#pragma once

#include <string_view>

#include "net/http/router.h"
#include "services/control/files/file_area.h"

namespace velmor::control {

// "/fs/<key>/folder" and "/fs/<key>/file".
void AddBrowsingRoutes(const http::Router& api, std::string_view key, const FileArea& area);

// "/action/data/folders" and "/action/data/file".
void AddActionDataRoutes(const http::Router& api, const FileArea& area);

// Makes handlers of functions that also take an area.
using AreaHandler = Result<http::Response> (*)(const FileArea& area, http::Request& request);
inline http::Handler InArea(const FileArea& area, AreaHandler handler) {
  return [area, handler](http::Request& request) { return handler(area, request); };
}

}  // namespace velmor::control
