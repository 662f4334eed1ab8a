// The coordinator's files: organisation files that every user shares, each user's own files and
// the feedback files that users send in. Their records are in the store, their contents in the
// file folders; the routes list them by virtual folder, hand out download paths, take uploads,
// delete them and tell how full the storage is. On a node, the main coordinator answers them.

#pragma once

#include <optional>
#include <string>

#include "net/http/form.h"
#include "net/http/router.h"
#include "services/admin/features.h"

namespace velmor::admin {

void AddFileRoutes(http::Router& api, ServiceContext& service);

// A multipart upload: the fields "filePath", "fileName" and "mimeType", read as form values, and
// the file part "fileContent".
struct FileUpload {
  http::Form form;
  std::string file_path;
  std::string file_name;
  std::string mime_type;
  const http::FormFile* content = nullptr;  // Of `form`.
};

// Reads the upload, or gives the refusal that answers it: the envelope code 400 with "invalid
// request parameters" and the parser's error, "filePath missing" (when required), "fileName
// missing", "mimeType missing", or "invalid request parameters" for a missing "fileContent".
struct BoundUpload {
  std::optional<FileUpload> upload;
  http::Response refusal;
};
BoundUpload BindFileUpload(http::Request& request, bool require_file_path);

// Writes the uploaded content to `path`, making its folder (mode 0744) when missing; gives the
// number of bytes. A failure is logged, and the caller answers 500 "internal server error".
Result<uint64_t> WriteContent(const FileUpload& upload, const std::string& path);

}  // namespace velmor::admin
