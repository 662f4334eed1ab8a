// What the routes of the MQTT manager share.

#pragma once

#include <string>

#include "net/http/response.h"
#include "value/json.h"

namespace velmor::mqtt_manager {

// `handler`, after the log line "receive API <name>".
http::Handler Named(std::string name, http::Handler handler);

// The routes of records and the summary are older than the others, and clients rely on their
// habits: no line feed follows the JSON, and every failure is logged and, unless it is marked with
// another status, answered 400.
http::Middleware RecordErrors();
http::Response RecordResponse(const Value& body, int status = http::kOk);
// The same for a reply that shows what a request's body became, whose text counts among the
// server's held bodies for as long as the request lasts: escapes can make it several times the
// body. Fails with kServiceUnavailable when they lack the room.
Result<http::Response> RecordResponse(http::Request& request, const Value& body,
                                      int status = http::kOk);

}  // namespace velmor::mqtt_manager
