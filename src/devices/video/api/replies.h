// How the video manager's REST API answers: JSON without a line feed after it, errors as
// {"error": <text>} with the status of their kind, pictures as files, and a picture with its
// metadata as a two-part form. The routes that its older clients reach through the shared
// wrapper answer as platform/rest/replies.h does instead, with a line feed.

#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "devices/common/api/replies.h"
#include "net/http/response.h"
#include "platform/rest/replies.h"
#include "value/json.h"

namespace velmor::video {

// 404 for missing devices, bindings, data kinds and entries, 409 for existing bindings and
// entries, 400 for unsupported entry types, invalid targets and parameter errors; a status that
// the error is marked with; else 500.
int StatusForError(const Error& error);

// Answer the errors of the handlers behind them in the error body, with that status: without
// and with a line feed.
http::Middleware ErrorReplies();
http::Middleware WrappedErrorReplies();

// The picture as a file called `stem` and the extension of its format ("snapshot.jpg"), with the
// current time as its modification time. Byte ranges and conditions are honoured. Bytes of no
// picture format (a camera's error page, a file dropped into a watched folder) go out as
// PictureContentType() gives, never sniffed: a browser would run an HTML page on the hub's origin.
http::Response PictureResponse(const http::Request& request, std::string_view stem,
                               std::string picture);

// A "multipart/form-data" reply of two parts: "metadata" with the JSON of the metadata, then
// "snapshot" with the picture, named and typed as PictureResponse() does.
Result<http::Response> MultipartPictureResponse(std::string metadata_json, std::string picture);

template <typename T>
Result<http::Response> PictureWithMetadataResponse(const T& metadata, std::string picture) {
  return MultipartPictureResponse(TRY(json::Encode(metadata)), std::move(picture));
}

// "snapshot.jpg", or "snapshot." for content of no known picture format.
std::string PictureFileName(std::string_view stem, std::string_view picture);

// The type of a picture format that the content begins with, as "image/png"; for anything else
// "application/octet-stream".
std::string PictureContentType(std::string_view picture);

}  // namespace velmor::video
