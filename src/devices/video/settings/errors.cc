/*
 * Puts together the texts of errors from the fields that the caller filled in, and gives each its
 * HTTP status.
 */
#include "devices/video/settings/errors.h"

#include "net/http/status.h"
#include "platform/rest/replies.h"

namespace velmor::video {
namespace {

// An id without a resource name is left out: with the id "Cam1" alone the text is "resource not
// found".
Error MakeResourceError(const ResourceError& fields, const ErrorKind& kind, std::string_view what,
                        int status) {
  std::string text = fields.resource.empty() ? "resource " : fields.resource + " ";
  if (!fields.resource.empty() && !fields.resource_id.empty()) text += fields.resource_id + " ";
  text += what;
  if (!fields.message.empty()) text += ": " + fields.message;
  Error error = http::WithStatus(status, Error(kind, text));
  if (fields.internal_details.empty()) return error;
  // The details go into a second, longer text, so the error's own text stays fit for the client.
  return WithInternalDetails(error, fmt::format("{}: {}", text, fields.internal_details));
}

}  // namespace

// Carries no ErrorKind, so callers can tell it by its status and text alone. Empty parts add
// nothing, not even a space.
Error ParameterError(std::string_view parameter, std::string_view message,
                     std::string_view platform) {
  std::string text;
  if (!platform.empty()) text = fmt::format("platform [{}] restriction: ", platform);
  if (!parameter.empty()) text += fmt::format("{} ", parameter);
  text += message;
  return http::WithStatus(http::kBadRequest, Error(text));
}

Error ResourceNotFound(const video::ResourceError& fields) {
  return MakeResourceError(fields, kErrNotFound, "not found", http::kNotFound);
}

Error ResourceAlreadyExists(const video::ResourceError& fields) {
  return MakeResourceError(fields, kErrExists, "already exists", http::kConflict);
}

}  // namespace velmor::video
