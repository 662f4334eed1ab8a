// The Microsoft Graph requests of the drive and calendar components: folders walked and made,
// listings, uploads in sessions of chunks, downloads and the drive of a SharePoint site.
//
//   graph::Client graph(helper, helper.GetContext(), TRY(graph::GetToken(helper, tenant)));
//   const std::string folder = TRY(graph.FolderId(drive, "reports/2024", true));
//
// Each request has 10 seconds, its reply included, and is not repeated. Requests to Graph carry
// the token; the addresses that Graph hands out for uploads and downloads carry none, and stay out
// of errors and the log.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/helper.h"
#include "automation/graph/records.h"
#include "automation/web/request.h"
#include "base/io.h"
#include "base/pattern.h"
#include "net/http/client/client.h"

namespace velmor::graph {

// The size of the chunks of an upload, a multiple of 320 KiB as Graph wants.
inline constexpr size_t kChunkSize = 327'680;

// Makes `properties` name the client-credentials grant of `tenant`'s sign-in endpoint.
void SetClientCredentials(action::Properties& properties, std::string_view tenant);

// A token by the component's client credentials for `tenant`. The component's own properties are
// left as they are.
Result<std::string> GetToken(action::Helper& helper, std::string_view tenant);

// Fails unless `after` is before `before`, when both are given.
Status ValidateModifiedTimeParams(const std::optional<Time>& before,
                                  const std::optional<Time>& after);

class Client {
 public:
  // Requests end with `context`, which must outlive the client.
  Client(action::Helper& helper, const Context& context, std::string token)
      : helper_(helper), context_(context), token_(std::move(token)) {}

  // The id of the folder at `path` below the root, "root" for an empty path. Missing folders are
  // made when `create`; otherwise the walk fails.
  Result<std::string> FolderId(std::string_view drive, std::string_view path, bool create);

  // The folder's items whose names `name` finds a match in and that were last modified within the
  // bounds, which are included. The root's without a path.
  Result<std::vector<DriveItem>> ListFiles(std::string_view drive,
                                           const std::optional<std::string>& path,
                                           const std::optional<Pattern>& name,
                                           const std::optional<Time>& before,
                                           const std::optional<Time>& after);

  Result<UploadSession> CreateUploadSession(std::string_view drive, std::string_view parent,
                                            std::string_view name, std::string_view conflict,
                                            int tries);

  // Sends `total` bytes of `source` in chunks, and gives the item that they made.
  Result<DriveItem> UploadFromReader(Reader& source, uint64_t total, const UploadSession& session);

  Status DeleteUploadSession(const std::string& upload_url);

  // Stores an empty file, which an upload session cannot take.
  Result<DriveItem> PutEmptyFile(std::string_view drive, std::string_view parent,
                                 std::string_view name, std::string_view conflict);

  // The first drive of a SharePoint site.
  Result<std::string> SharepointDriveId(std::string_view site);

  // The content at a download address, within the HTTP client's default bound. A reply outside
  // 2xx is a failure, whose body is dropped.
  Result<std::string> Download(const std::string& download_url);

  // The reply at a download address, whose body is read as it comes, within `reply_limit`; for a
  // download into a file, which may be far larger than memory should hold. A reply outside 2xx is a
  // failure, whose body is dropped.
  Result<http::StreamedReply> OpenDownload(const std::string& download_url, size_t reply_limit);

  // A request to a path of Graph, such as "/v1.0/users/x/events", with the token.
  web::Request GraphRequest(std::string method, std::string_view path) const;
  Result<http::Reply> Fetch(const web::Request& request) const;

 private:
  Result<DriveItem> CreateFolder(std::string_view drive, std::string_view parent,
                                 std::string_view name);
  Result<std::string> ChildFolderId(std::string_view drive, const std::string& parent,
                                    const std::string& name);
  // The pages that begin at `path` and follow on Graph.
  Result<std::vector<DriveItem>> ListAll(std::string path, std::string_view failure,
                                         std::string_view decode_failure);
  Error ConflictError(http::Reply& reply, std::string_view parent, std::string_view name,
                      std::string_view conflict, std::string_view failure) const;

  action::Helper& helper_;
  const Context& context_;
  std::string token_;
};

}  // namespace velmor::graph
