// The line that the request log writes for each request.

#pragma once

#include <string>

#include "base/duration.h"
#include "base/time.h"

namespace velmor::admin {

struct RequestFacts {
  Time start;
  int status = 0;
  Duration latency{};
  std::string client_address;
  std::string method;
  std::string path;  // With "?" and the query, when there was one.
  std::string errors;
};

// "[resolan] 2024/05/01 - 09:30:15 | 200 |     1.204ms |       127.0.0.1 | GET      \"/api/x\"",
// a line feed and the errors.
std::string FormatRequestLine(const RequestFacts& facts);

}  // namespace velmor::admin
