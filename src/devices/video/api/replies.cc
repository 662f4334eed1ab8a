/*
 * Turns errors and pictures into HTTP responses for the routes of this manager. Both error
 * middlewares take their status from one lookup, which tries the manager's own table before the
 * shared mapping, so they differ in the body alone. Both picture replies derive file name and
 * content type from the picture's bytes, so the two always agree.
 */
#include "devices/video/api/replies.h"

#include "base/image/format.h"
#include "devices/common/property.h"
#include "devices/video/settings/errors.h"
#include "net/http/files.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"
#include "net/http/status.h"

namespace velmor::video {
namespace {

// Scanned from the top, and the first kind that matches decides. The kinds are held by reference
// in a constant, so each must be an object with static storage.
constexpr struct {
  const ErrorKind& kind;
  int status;
} kStatuses[] = {
    // Unlike the other managers, this one counts missing settings among its own failures.
    {devices::kErrDeviceInfoNotFound, http::kInternalServerError},
    {kErrEntryExist, http::kConflict},
    {kErrEntryNotFound, http::kNotFound},
    {kErrEntryTypeNotSupported, http::kBadRequest},
    {kErrEntryTargetInvalid, http::kBadRequest},
    {kErrTooManyProperties, http::kBadRequest},
};

}  // namespace

// kErrEntryExist stops at its row with 409; a kind without a row falls through to the shared
// mapping. Asking that mapping first could override the 500 chosen here for missing settings.
int StatusForError(const Error& error) {
  for (const auto& [kind, status] : kStatuses) {
    if (error.Is(kind)) return status;
  }
  return devices::StatusForError(error);
}

http::Middleware ErrorReplies() {
  return http::MapErrors([](const Error& error) {
    LogInternalDetails(error);
    // Doubled braces print single ones. No quotes stand around the text, so EncodeText() has to
    // supply them along with the escapes.
    const std::string body = fmt::format(R"({{"error":{}}})", json::EncodeText(error.Text()));
    return http::ContentResponse(kJsonContentType, body, StatusForError(error));
  });
}

http::Middleware WrappedErrorReplies() {
  return http::MapErrors(
      [](const Error& error) { return JsonErrorResponse(error, StatusForError(error)); });
}

std::string PictureFileName(std::string_view stem, std::string_view picture) {
  const std::string_view extension = image::UsualExtension(picture);
  // The extension brings its own dot: ".jpg" loses it and is joined again as "snapshot.jpg". The
  // empty case is split off because substr(1) of an empty view throws.
  return fmt::format("{}.{}", stem, extension.empty() ? "" : extension.substr(1));
}

std::string PictureContentType(std::string_view picture) {
  const std::string_view extension = image::UsualExtension(picture);
  return extension.empty() ? std::string(http::kBinaryType) : http::TypeByExtension(extension);
}

http::Response PictureResponse(const http::Request& request, std::string_view stem,
                               std::string picture) {
  // Name and type are read from the bytes before the picture is moved into the response.
  const std::string name = PictureFileName(stem, picture);
  http::Headers headers;
  headers.Set("Content-Type", PictureContentType(picture));
  headers.Set("X-Content-Type-Options", "nosniff");
  return http::FileContentResponse(request, name, std::move(picture), Time::Now(),
                                   std::move(headers));
}

Result<http::Response> MultipartPictureResponse(std::string metadata_json, std::string picture) {
  StringWriter output;
  http::MultipartWriter parts(output);
  TRY(parts.BeginField("metadata", kJsonContentType));
  TRY(parts.Write(metadata_json));
  TRY(parts.BeginFile("snapshot", PictureFileName("snapshot", picture),
                      PictureContentType(picture)));
  TRY(parts.Write(picture));
  // The closing boundary is written here, so this must come before the output is taken.
  TRY(parts.Finish());
  return http::ContentResponse(parts.ContentType(), output.Take());
}

}  // namespace velmor::video
