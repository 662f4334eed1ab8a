// Media uploads to Google's APIs: a small content in one multipart/related request, a larger one by
// the resumable protocol in chunks, so that a file of any size goes up in constant memory.

#pragma once

#include <string>

#include "automation/google/api.h"
#include "base/io.h"

namespace velmor::google {

// The size of a chunk, and the most that goes up in one request.
inline constexpr size_t kChunkSize = 1024 * 1024;

struct MediaUpload {
  // The endpoint with its query, but without "uploadType".
  std::string method = "POST";
  std::string url;
  std::string metadata;      // The resource's JSON.
  std::string content_type;  // Empty: found from the first bytes of the content.
};

// Sends `content` and gives the body of the last reply: the resource as the service stored it.
Result<std::string> UploadMedia(const Context& context, const Connection& connection,
                                const MediaUpload& upload, Reader& content);

}  // namespace velmor::google
