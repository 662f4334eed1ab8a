// What the requests to Google's REST APIs share: the bearer token, the way out, and the errors.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automation/web/request.h"

namespace velmor::google {

// How a run reaches Google.
struct Connection {
  std::string access_token;
  std::string api_key;  // Sent as "x-goog-api-key", for the APIs that take a key instead.
  std::optional<http::ProxyChooser> proxy;  // None: the one that the environment names.
  std::string user_agent;
  Duration timeout = 0s;  // Zero: the context alone bounds a request.
};

// A request with the connection's token, proxy and time limit. It follows no redirect, and is not
// repeated.
web::Request NewRequest(const Connection& connection, std::string method, std::string url);

// Sends `request` and reads the reply; a status outside 200 to 299 fails with the API's error, as
// "googleapi: Error 404: No such object: b/o, notFound". Fails with kErrNotFound for a 404.
Result<http::Reply> Call(const Context& context, const web::Request& request);

// The same, giving the body to be read as it arrives.
Result<http::StreamedReply> Open(const Context& context, const web::Request& request);

// The error of a reply that is not a success.
Error ReplyError(int status, std::string_view body);

}  // namespace velmor::google
