// The two ways by which a request to run an action reaches the action manager.

#pragma once

#include <cstdint>
#include <functional>
#include <span>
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

// Is told the position of a request among those sent together, and its action's outcome.
using OutcomeTaker = std::function<void(size_t position, Status outcome)>;

// Makes one attempt at each of `requests`, which leave in their order, and hands the outcome of
// each to `take` as soon as it is known, once for each, before it returns. `take` may be called on
// any thread, and for several requests at once. Called from many threads at once.
using Transport = std::function<void(
    const Context& context, std::span<const EncodedRequest> requests, const OutcomeTaker& take)>;

// Makes one attempt, and waits for the action's outcome. Called from many threads at once.
using Exchange = std::function<Status(const Context& context, const EncodedRequest& request)>;

// Sends the requests of a batch each on a thread of its own, since `exchange` waits for each.
Transport EachOnItsOwnThread(Exchange exchange);

// Sends all the requests of a batch together over the bus, and one thread waits for all their
// replies. Has no time limit. `client` must outlive the last request.
Transport BusTransport(bus::Client& client);

// Takes the base URLs of `servers` in turn, whatever the outcomes; fails when there is none. A
// `timeout` of zero or less is no limit.
Result<Exchange> HttpsTransport(log::Logger logger, const std::vector<std::string>& servers,
                                Duration timeout);

}  // namespace velmor::triggers
