// The forms of the action server's HTTPS replies. No line feed follows their JSON.

#pragma once

#include <string>

#include "automation/commands/action_server/runner.h"
#include "net/http/response.h"

namespace velmor::commands {

http::Response RawJsonResponse(std::string json, int status = http::kOk);

// {"success": true, "id", "out", "tv"}. Fails for a result that JSON cannot hold.
Result<http::Response> RunResultResponse(const RunResult& result);

// {"success": true, "id"}
http::Response RunUnderWayResponse(const std::string& id);

// {"success": false, "err"}, with "id" for a run that had begun.
http::Response RunErrorResponse(const Error& error);

// {"error"}
http::Response SimpleErrorResponse(const Error& error);

}  // namespace velmor::commands
