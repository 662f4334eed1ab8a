// The control manager's kinds of error, their wording, and the one mapping from errors to statuses.

#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "platform/log/log.h"

namespace velmor::control {

inline constexpr ErrorKind kErrParameter{"invalid parameter"};
inline constexpr ErrorKind kErrResourceNotFound{"resource not found"};
inline constexpr ErrorKind kErrResourceExists{"resource already exists"};
inline constexpr ErrorKind kErrParseRequest{"cannot parse request"};
inline constexpr ErrorKind kErrUnsupportedName{"unsupported name"};
inline constexpr ErrorKind kErrNoNotificationSettings{
    "Failed to send mail. no notification settings."};
inline constexpr ErrorKind kErrCoordinatorLogin{"coordinator login failed"};

// The status that `error` was marked with by http::WithStatus(), else that of its kind, else 500.
int StatusFor(const Error& error);

// Of the kind kErrParameter: "color is required".
Error ParameterError(std::string_view parameter, std::string_view message);
Error RequireParameterCharMin(std::string_view parameter, size_t count);
Error RequireParameterCharMax(std::string_view parameter, size_t count);

// Of the kind kErrResourceNotFound: "blob X not found", "folder not found: <details>".
Error ResourceNotFound(std::string_view resource, std::string_view id = {});
Error NotFoundError(std::string_view resource, std::string_view details = {});

// Of the kind kErrResourceExists: "folder already exists: <details>".
Error ExistError(std::string_view resource, std::string_view details = {});

// What a client may know of a database's failure: that `resource` already exists, or "internal
// database error". The database's own words become internal details, for the log.
Error DatabaseError(const Error& cause, std::string_view resource);

// `result`, with a failure turned into that error.
template <typename T>
Result<T> ForClients(Result<T> result, std::string_view resource) {
  if (!result) return DatabaseError(result.error(), resource);
  return result;
}

// For `data`, from a peer or a store, that does not decode as `target_type`.
Error ParseError(std::string_view target_type, const Error& cause, std::string_view data);

// `result`, after a failure has been written to the log.
template <typename T>
Result<T> Logged(Result<T> result) {
  if (!result) log::Error("{}", result.error());
  return result;
}

}  // namespace velmor::control
