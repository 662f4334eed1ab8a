// Files on their way into and out of a file area.

#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "net/http/form.h"
#include "net/http/media_type.h"
#include "net/http/response.h"
#include "services/control/files/file_area.h"

namespace velmor::control {

// A multipart form with the file "fileContent". Of a body that is no such form, the values are
// missing, and Content() tells what is wrong with it.
class Upload {
 public:
  explicit Upload(http::Request& request, size_t memory_limit)
      : form_(http::ReadMultipartForm(request, memory_limit)) {}

  std::string GetValue(std::string_view name) const { return form_ ? form_->values.Get(name) : ""; }

  // A failure is marked with the status 400.
  Result<const http::FormFile*> Content() const;

 private:
  const Result<http::Form> form_;
};

// Makes or replaces the file at `location` in `area`. A failure leaves what was there. With
// `only_new` the file is put in place only while the name is free, and one that came meanwhile, by
// another upload or a rename, stays and fails this with kErrExists. No link is written through:
// one at `location` or on the way fails this with kErrOutsideFolder.
Status SaveUpload(const http::FormFile& content, const FileArea& area, std::string_view location,
                  mode_t mode, bool only_new);

// The file at `location` below the folder `root` as an attachment with the `parameters` of its
// disposition, read through no link. Its type goes by its extension alone, and is empty when that
// is unknown.
http::Response DownloadReply(const http::Request& request, const std::string& root,
                             const std::string& location,
                             decltype(http::MediaType::parameters) parameters);

}  // namespace velmor::control
