// Replies that carry a file, with byte ranges and conditional requests (RFC 9110).

#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "net/http/response.h"

namespace velmor::http {

// Streams the regular file at `path`, which the caller has confined, with "Last-Modified". The
// reply begins with `headers`: a "Content-Type" there is kept (otherwise it comes from the
// extension, and failing that from the content), and an "ETag" takes part in conditions. Anything
// but a regular file is answered 404, and a file that may not be read 403.
Response FileResponse(const Request& request, const std::string& path, Headers headers = {});

// As FileResponse() for `path`, which lies below the folder `root`, following no link below
// `root`: a link on the way, or as the file itself, is answered 404. For folders that others
// write, where a planted link must not lead a read elsewhere.
Response FileBelowResponse(const Request& request, const std::string& root, const std::string& path,
                           Headers headers = {});

// The same for content in memory, as if it were a file called `name` without a modification time.
Response FileContentResponse(const Request& request, std::string_view name, std::string content,
                             Headers headers = {});

// The same with a modification time, to the second, which conditions compare as a file's.
Response FileContentResponse(const Request& request, std::string_view name, std::string content,
                             const Time& modified, Headers headers = {});

// The names in the folder at `path`, which the caller has confined, as plain text: one a line, in
// byte order, a folder's with a "/" after it. A path that is no folder is answered 404.
Response FolderListingResponse(const std::string& path);

}  // namespace velmor::http
