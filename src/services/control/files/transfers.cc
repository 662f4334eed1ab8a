#include "services/control/files/transfers.h"

#include "base/file.h"
#include "base/path.h"
#include "net/http/files.h"

namespace velmor::control {

Result<const http::FormFile*> Upload::Content() const {
  Result<const http::FormFile*> file = form_ ? form_->GetFile("fileContent") : form_.error();
  if (!file) return http::WithStatus(http::kBadRequest, file.error());
  return file;
}

Status SaveUpload(const http::FormFile& content, const FileArea& area, std::string_view location,
                  mode_t mode, bool only_new) {
  FileReplacement file = TRY(area.ReplaceAt(location, mode));
  TRY(Copy(file, *content.Open()));
  return only_new ? file.CommitNew() : file.Commit();
}

http::Response DownloadReply(const http::Request& request, const std::string& root,
                             const std::string& location,
                             decltype(http::MediaType::parameters) parameters) {
  const http::MediaType disposition{.type = "attachment", .parameters = std::move(parameters)};
  return http::FileBelowResponse(request, root, location,
                                 {{"Content-Disposition", disposition.ToString()},
                                  {"Content-Type", http::TypeByExtension(Extension(location))}});
}

}  // namespace velmor::control
