// One row of the route table, from which both the router and the API's description are made.

#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/pattern.h"
#include "net/http/response.h"
#include "services/logs/api/binding.h"
#include "services/logs/api/replies.h"

namespace velmor::logs {

struct ReplyKind {
  int status = http::kOk;
  std::string_view content_type;  // Empty for a reply without a body.
};

// A handler, with what it takes and what it may answer.
struct Endpoint {
  std::vector<ReplyKind> replies;
  http::Handler handler;
  std::vector<ParameterDescription> parameters;
};

struct Route {
  std::string_view method;
  std::string_view path;
  std::string_view name;
  Endpoint endpoint;
};

// An endpoint whose handler is called only when its `Arguments` (see binding.h) could be bound.
// A pattern too large to compile, in whichever parameter, is the sender's error and answers 400;
// other failures stay the handler's.
template <typename Arguments>
Endpoint BoundEndpoint(
    std::vector<ReplyKind> replies,
    std::function<Result<http::Response>(const Context&, const Arguments&)> handle) {
  auto handler = [handle = std::move(handle)](http::Request& request) -> Result<http::Response> {
    Arguments arguments;
    TRY(BindParameters(request, arguments.Bind()));
    Result<http::Response> response = handle(request.GetContext(), arguments);
    if (!response && response.error().Is(kErrPatternTooLarge)) {
      return Refusal("InvalidPattern", response.error().Text());
    }
    return response;
  };
  return {std::move(replies), std::move(handler), DescribeParameters(Arguments().Bind())};
}

}  // namespace velmor::logs
