// Cross-origin resource sharing: tells browsers which other sites' pages may call a server.

#pragma once

#include <string>
#include <vector>

#include "net/http/response.h"

namespace velmor::http {

// Everything is compared without regard to letter case.
struct CorsPolicy {
  std::vector<std::string> origins;
  std::vector<std::string> methods;
  std::vector<std::string> headers;
  bool allow_credentials = false;
};

// Goes round a whole router. It answers every preflight itself, with 200, and passes every other
// request on whatever its origin: refusing the reply is the browser's part.
Middleware Cors(CorsPolicy policy);

}  // namespace velmor::http
