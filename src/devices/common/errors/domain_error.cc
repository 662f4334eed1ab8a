/*
 * Builds the errors that clients see: the public text is put together first, then the HTTP status
 * or the hidden cause is attached. Causes from the database go only into the internal details,
 * whereas ParseError() shows its cause openly.
 */
#include "devices/common/errors/domain_error.h"

#include "net/http/status.h"
#include "platform/rest/replies.h"

namespace velmor::devices {
namespace {

std::string JoinWords(std::string_view first, std::string_view second) {
  // The space appears only between two words that are there, so an empty part leaves no stray
  // blank.
  const bool has_both = !first.empty() && !second.empty();
  return fmt::format("{}{}{}", first, has_both ? " " : "", second);
}

Error WithHiddenCause(const Error& error, const Error& cause) {
  // The details repeat the public text before the cause, as in "endpoint already exists: " and
  // then the cause.
  return WithInternalDetails(error, fmt::format("{}: {}", error, cause));
}

}  // namespace

Error ParameterError(std::string_view parameter, std::string_view message) {
  return http::WithStatus(http::kBadRequest, Error(JoinWords(parameter, message)));
}

Error ParseError(std::string_view target_type, const Error& cause) {
  return cause.Wrap("cannot parse {}, error", target_type);
}

Error ResourceNotFound(std::string_view resource, std::string_view id) {
  return http::WithStatus(http::kNotFound,
                          Errorf(kErrNotFound, "{} not found", JoinWords(resource, id)));
}

Error ResourceAlreadyExists(std::string_view resource, const Error& cause) {
  const Error error = Errorf(kErrExists, "{} already exists", resource);
  return http::WithStatus(http::kConflict, WithHiddenCause(error, cause));
}

Error UncategorizedDatabaseError(const Error& cause) {
  // Sets no status itself, unlike ResourceAlreadyExists().
  return WithHiddenCause(Error("internal database error"), cause);
}

}  // namespace velmor::devices
