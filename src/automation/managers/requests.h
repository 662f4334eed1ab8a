// The requests that components send to the hub's other managers, and the wording of refusals.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automation/web/request.h"
#include "platform/installation/services.h"

namespace velmor::managers {

// For a `route` without its leading "/". It goes through no proxy and trusts only the platform
// certificate. Identifiers belong in the route as net::EscapeIdentifier() gives them. No redirect
// is followed, since a manager that decodes "..%2F" would answer with one to another route.
web::Request NewRequest(const installation::Service& manager, std::string method,
                        std::string_view route);

// The same with the content type of JSON.
web::Request NewJsonRequest(const installation::Service& manager, std::string method,
                            std::string_view route);

// A POST with `content` as its JSON body.
template <typename T>
Result<web::Request> NewJsonPost(const installation::Service& manager, std::string_view route,
                                 const T& content) {
  web::Request request = NewJsonRequest(manager, "POST", route);
  TRY(request.SetJsonBody(content));
  return request;
}

// The text of a manager's {"error": text}, which is empty when the object has none. Any other body
// fails with "decode response: ...".
Result<std::string> ErrorText(const http::Reply& reply);

// "error response [404] " and `text`.
Error ErrorResponse(const http::Reply& reply, std::string_view text);

// The same with the reply's ErrorText(), or the failure to read that.
Error ErrorFromResponse(const http::Reply& reply);

// Fetches a reply whose status is a success, and fails with ErrorFromResponse() for any other.
Result<http::Reply> FetchSuccess(const Context& context, const web::Request& request);

// The text of {"error": text}, followed by advice if it is one of the distance sensor's faults.
// None when the body holds no such text.
std::optional<std::string> ErrorTextWithHint(const http::Reply& reply);

}  // namespace velmor::managers
