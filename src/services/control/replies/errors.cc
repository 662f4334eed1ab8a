/*
 * Builds the control manager's errors and finds the HTTP status for each. The builders attach a
 * kind to a sentence, and StatusFor() later reads the kind back, so routes can return errors
 * without naming a status. Database failures are split in two: a short text to show and the full
 * cause as internal details.
 */
#include "services/control/replies/errors.h"

#include "base/sqlite/database.h"
#include "net/http/status.h"
#include "platform/rest/app_error.h"
#include "platform/rest/replies.h"

namespace velmor::control {
namespace {

// Kinds that are missing here are answered with 500, so a new kind needs a row to get another
// status.
constexpr struct {
  const ErrorKind& kind;
  int status;
} kStatuses[] = {
    {kErrParameter, http::kBadRequest},       {kErrParseRequest, http::kBadRequest},
    {kErrUnsupportedName, http::kBadRequest}, {kErrCoordinatorLogin, http::kUnauthorized},
    {kErrResourceNotFound, http::kNotFound},  {kErrNoNotificationSettings, http::kNotFound},
    {kErrResourceExists, http::kConflict},
};

// An error may carry a code instead of a kind, so the code is looked at first. Kinds are still
// found after an error has been wrapped with further text.
int StatusOfKind(const Error& error) {
  if (HasErrorCode(error, kCodeNotFound)) return http::kNotFound;
  for (const auto& row : kStatuses) {
    if (error.Is(row.kind)) return row.status;
  }
  return http::kInternalServerError;
}

// "<subject> <predicate>: <details>", without the pieces that are empty.
std::string Sentence(std::string_view subject, std::string_view predicate,
                     std::string_view details = {}) {
  // "folder", "not found" and "a" give "folder not found: a"; an empty subject with "bad" gives
  // just "bad", without a leading space.
  return fmt::format("{}{}{}{}{}", subject, subject.empty() ? "" : " ", predicate,
                     details.empty() ? "" : ": ", details);
}

}  // namespace

int StatusFor(const Error& error) { return http::StatusOf(error, StatusOfKind(error)); }

Error ParameterError(std::string_view parameter, std::string_view message) {
  return {kErrParameter, Sentence(parameter, message)};
}

Error RequireParameterCharMin(std::string_view parameter, size_t count) {
  return ParameterError(parameter,
                        fmt::format("must contain at a minimum of {} characters", count));
}

Error RequireParameterCharMax(std::string_view parameter, size_t count) {
  return ParameterError(parameter,
                        fmt::format("must contain at a maximum of {} characters", count));
}

// The inner sentence joins the id to the predicate: "blob" and "X" give "blob X not found".
// Without an id it shrinks to "not found", giving "device not found".
Error ResourceNotFound(std::string_view resource, std::string_view id) {
  return {kErrResourceNotFound, Sentence(resource, Sentence(id, "not found"))};
}

Error NotFoundError(std::string_view resource, std::string_view details) {
  return {kErrResourceNotFound, Sentence(resource, "not found", details)};
}

Error ExistError(std::string_view resource, std::string_view details) {
  return {kErrResourceExists, Sentence(resource, "already exists", details)};
}

// The extended code is needed because SQLite's primary constraint code also covers other
// violations, such as NOT NULL, which do not mean that the resource exists.
Error DatabaseError(const Error& cause, std::string_view resource) {
  const Error shown = sqlite::ExtendedCode(cause) == sqlite::kCodeConstraintUnique
                          ? ExistError(resource)
                          : Error("internal database error");
  return WithInternalDetails(shown, fmt::format("{}: {}", shown, cause));
}

Error ParseError(std::string_view target_type, const Error& cause, std::string_view data) {
  return Errorf("cannot parse {}, error: {}, data: {}", target_type, cause, data);
}

}  // namespace velmor::control
