// The failures that the MQTT and video managers tell their clients about, and their HTTP statuses.

#pragma once

#include <string_view>

#include "base/error.h"

namespace velmor::devices {

// An empty `parameter` is left out: "custom path must contain no space". Status 400.
Error ParameterError(std::string_view parameter, std::string_view message);

// "cannot parse json, error: EOF". The status is left to the caller.
Error ParseError(std::string_view target_type, const Error& cause);

// "endpoint ep-1 not found", or without an id "endpoint not found". Status 404.
Error ResourceNotFound(std::string_view resource, std::string_view id = {});

// These two keep `cause` for the log, and from the client. Statuses 409 and 500.
Error ResourceAlreadyExists(std::string_view resource, const Error& cause);
Error UncategorizedDatabaseError(const Error& cause);

}  // namespace velmor::devices
