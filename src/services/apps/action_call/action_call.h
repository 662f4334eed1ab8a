// The action call of a user service: the request becomes one run of an action in the action
// manager, and the run's output becomes the answer.
//
// The action manager gets, by GET with a JSON body, {"action", "tv": {"Request", "Vars"},
// "in": {"Payload"}, "tp"}, where "Request" describes the HTTP request in twelve keys, and answers
// with {"out": {"Payload", "ContentType", "Status"}} once the run has ended.

#pragma once

#include <cstdint>
#include <string>

#include "base/duration.h"
#include "net/http/response.h"
#include "platform/log/log.h"
#include "platform/peer/client.h"
#include "services/apps/router/service_router.h"
#include "value/value.h"

namespace velmor::apps {

struct ActionManagerAddress {
  std::string host;
  std::string port;  // Unless it begins with a digit, a unix socket, spoken to in plain HTTP.
  std::string certificate_file;  // Trusted over HTTPS.
  Duration timeout = std::chrono::minutes(5);
};

struct ActionCall {
  std::string action;
  Value trigger_properties;  // Sent as "tp" when it is an object with members.
};

// Thread-safe; each call has a connection of its own.
class ActionCaller {
 public:
  // A negative `max_body_size` counts as 0.
  ActionCaller(const ActionManagerAddress& address, int64_t max_body_size);

  // Runs the action for `request` and gives the answer: the action's output, or a plain error
  // (400 for a body that does not parse, 500 otherwise). A client that leaves does not stop the
  // run; the time-out does.
  http::Response Call(http::Request& request, const Captures& variables, const ActionCall& call,
                      const log::Logger& log) const;

 private:
  peer::Client client_;  // Made once: its connections serve every call.
  size_t max_body_size_;
};

// The answer that the action's output makes: its payload as text, JSON or a number, its content
// type, else one that suits the payload, and its status, 200 unless that is a final one.
http::Response OutputResponse(const Value& output, const log::Logger& log);

}  // namespace velmor::apps
