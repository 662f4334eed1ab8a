// The two ways by which a request to run an action reaches the action manager.

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "platform/log/log.h"

namespace velmor::bus {
class Client;
}

namespace velmor::triggers {

struct EncodedRequest {
  uint64_t number = 0;  // Counts from 0, in the order in which the triggers fired.
  std::string action;
  std::string body;
};

// Makes one attempt, and waits for the action's outcome. Called from many threads at once.
using Transport = std::function<Status(const Context& context, const EncodedRequest& request)>;

// Has no time limit. `client` must outlive the last request.
Transport BusTransport(bus::Client& client);

// Takes the base URLs of `servers` in turn, whatever the outcomes; fails when there is none. A
// `timeout` of zero or less is no limit.
Result<Transport> HttpsTransport(log::Logger logger, const std::vector<std::string>& servers,
                                 Duration timeout);

}  // namespace velmor::triggers
