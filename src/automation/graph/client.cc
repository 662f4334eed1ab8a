#include "automation/graph/client.h"

#include "automation/web/component_requests.h"
#include "automation/web/pages.h"
#include "automation/web/services.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "base/utf8.h"
#include "net/url.h"
#include "value/json.h"

namespace velmor::graph {
namespace {

constexpr Duration kRequestTimeout = 10s;

std::string Escaped(std::string_view id) { return net::EscapeSegment(id); }

std::string ItemPath(std::string_view drive, std::string_view item) {
  return fmt::format("/v1.0/drives/{}/items/{}", Escaped(drive), Escaped(item));
}

Error StatusError(std::string_view failure, const http::Reply& reply) {
  return Errorf("{}: {} - {}", failure, reply.status, reply.body);
}

bool IsCreated(int status) { return status == http::kOk || status == http::kCreated; }

// A full buffer, or what remains of the source.
Result<std::string> ReadChunk(Reader& source) {
  std::string chunk(kChunkSize, '\0');
  size_t filled = 0;
  while (filled < chunk.size()) {
    const size_t count = TRY(source.Read(std::span(chunk).subspan(filled)));
    if (count == 0) break;
    filled += count;
  }
  chunk.resize(filled);
  return chunk;
}

}  // namespace

void SetClientCredentials(action::Properties& properties, std::string_view tenant) {
  const std::string endpoint =
      fmt::format("{}/{}/oauth2/v2.0/", web::kServices.microsoft_login, net::EscapeSegment(tenant));
  properties.Set("OAuth2TokenURL", endpoint + "token");
  properties.Set("OAuth2AuthURL", endpoint + "authorize");
  properties.Set("OAuth2Scopes", ".default");
  properties.Set("OAuth2GrantType", "client_credentials");
}

Result<std::string> GetToken(action::Helper& helper, std::string_view tenant) {
  action::Properties properties = helper.GetProperties();
  SetClientCredentials(properties, tenant);
  return TRY(web::GetOAuth2Token(helper, properties)).access_token;
}

Status ValidateModifiedTimeParams(const std::optional<Time>& before,
                                  const std::optional<Time>& after) {
  if (!before || !after) return {};
  if (*after > *before) {
    return Errorf("ModifiedAfter ({}) must be before ModifiedBefore ({})",
                  FormatTime(*after, kLayoutMessage), FormatTime(*before, kLayoutMessage));
  }
  if (*after == *before) return Error("ModifiedAfter and ModifiedBefore cannot be equal");
  return {};
}

web::Request Client::GraphRequest(std::string method, std::string_view path) const {
  web::Request request =
      web::NewRequest(helper_, std::move(method), fmt::format("{}{}", web::kServices.graph, path));
  request.bearer_token = token_;
  request.timeout = kRequestTimeout;
  return request;
}

Result<http::Reply> Client::Fetch(const web::Request& request) const {
  return web::Fetch(context_, request);
}

Result<std::vector<DriveItem>> Client::ListAll(std::string path, std::string_view failure,
                                               std::string_view decode_failure) {
  std::vector<DriveItem> items;
  const std::string graph = std::string(web::kServices.graph) + "/";
  web::PageTrail trail(failure);
  trail.Begin(path);
  while (true) {
    const http::Reply reply = TRY(Fetch(GraphRequest("GET", path)), "{}", failure);
    if (reply.status != http::kOk) return StatusError(failure, reply);
    GraphResponse<DriveItem> page =
        TRY(json::Decode<GraphResponse<DriveItem>>(reply.body), "{}", decode_failure);
    std::move(page.value.begin(), page.value.end(), std::back_inserter(items));
    // The token goes to Graph alone.
    if (!page.next_link.empty() && !page.next_link.starts_with(graph)) {
      return Errorf("{}: the next page is not on Microsoft Graph", failure);
    }
    std::string next = page.next_link.empty() ? "" : page.next_link.substr(graph.size() - 1);
    TRY(trail.Follow(next, items.size()));
    if (next.empty()) return items;
    path = std::move(next);
  }
}

Result<std::string> Client::ChildFolderId(std::string_view drive, const std::string& parent,
                                          const std::string& name) {
  const std::vector<DriveItem> children =
      TRY(ListAll(ItemPath(drive, parent) + "/children?$select=id,name,folder",
                  "failed to check folder existence", "failed to decode folder response"));
  // The drive compares names without regard to letter case: "reports" is the folder "Reports",
  // and a folder made beside it would be named "reports 1".
  const DriveItem* found = nullptr;
  for (const DriveItem& child : children) {
    if (!child.IsFolder() || !utf8::EqualFold(child.name, name)) continue;
    if (child.name == name) return child.id;
    if (found == nullptr) found = &child;
  }
  if (found != nullptr) return found->id;
  return Errorf(kErrNotFound, "folder at path {} did not exist on Drive", name);
}

Result<std::string> Client::FolderId(std::string_view drive, std::string_view path, bool create) {
  std::string current = "root";
  if (path.empty()) return current;
  for (const std::string& name : Split(Trim(path, "/"), "/")) {
    Result<std::string> child = ChildFolderId(drive, current, name);
    if (!child && (!create || !child.error().Is(kErrNotFound))) return child.error();
    if (!child) {
      child = TRY(CreateFolder(drive, current, name), "failed to create folder {}", name).id;
    }
    current = *child;
  }
  return current;
}

Result<DriveItem> Client::CreateFolder(std::string_view drive, std::string_view parent,
                                       std::string_view name) {
  web::Request request =
      GraphRequest("POST", ItemPath(drive, parent) + "/children?$select=id,name");
  request.SetHeader("Content-Type", "application/json");
  TRY(request.SetJsonBody(Object{
          {"@microsoft.graph.conflictBehavior", "rename"}, {"folder", Object{}}, {"name", name}}),
      "failed to set request body");
  http::StreamedReply streamed =
      TRY(web::Send(context_, request), "failed to send create folder request");
  if (!IsCreated(streamed.status)) {
    const http::Reply reply = TRY(std::move(streamed).Collect(), "create folder failed");
    return StatusError("create folder failed", reply);
  }
  constexpr std::string_view kStillMade = "but it should be created on the Microsoft Drive";
  const http::Reply reply =
      TRY(std::move(streamed).Collect(),
          "failed to read response body bytes for created folder, {}", kStillMade);
  return TRY(json::Decode<DriveItem>(reply.body),
             "failed to unmarshall json for created folder, {}", kStillMade);
}

Result<std::vector<DriveItem>> Client::ListFiles(std::string_view drive,
                                                 const std::optional<std::string>& path,
                                                 const std::optional<Pattern>& name,
                                                 const std::optional<Time>& before,
                                                 const std::optional<Time>& after) {
  std::string folder = "root";
  if (path) folder = TRY(FolderId(drive, *path, false), "failed to find destination folder");
  std::vector<DriveItem> items = TRY(ListAll(ItemPath(drive, folder) + "/children",
                                             "failed to list files", "failed to decode response"));
  std::erase_if(items, [&](const DriveItem& item) {
    return (name && !name->Matches(item.name)) || (after && item.modified_at < *after) ||
           (before && item.modified_at > *before);
  });
  return items;
}

Error Client::ConflictError(http::Reply& reply, std::string_view parent, std::string_view name,
                            std::string_view conflict, std::string_view failure) const {
  if (reply.status == http::kConflict && conflict == "fail") {
    return Errorf(
        "a file at the path {}/{} already exists, and conflictOption has been set to fail", parent,
        name);
  }
  return StatusError(failure, reply);
}

Result<UploadSession> Client::CreateUploadSession(std::string_view drive, std::string_view parent,
                                                  std::string_view name, std::string_view conflict,
                                                  int tries) {
  if (tries <= 0) return Error("tried to create an upload session but ran out of retries");
  web::Request request = GraphRequest(
      "POST", fmt::format("{}:/{}:/createUploadSession?@microsoft.graph.conflictBehavior={}",
                          ItemPath(drive, parent), Escaped(name), net::EscapeQuery(conflict)));
  request.SetHeader("Content-Type", "application/json");
  TRY(request.SetJsonBody(
          Object{{"item", Object{{"@microsoft.graph.conflictBehavior", conflict}}}}),
      "failed to asign microsoft graph body");
  http::Reply reply = TRY(Fetch(request), "failed to send create upload session request");
  if (!IsCreated(reply.status)) {
    return ConflictError(reply, parent, name, conflict, "create upload session failed");
  }
  return TRY(json::Decode<UploadSession>(reply.body),
             "failed to decode the created upload session");
}

Result<DriveItem> Client::UploadFromReader(Reader& source, uint64_t total,
                                           const UploadSession& session) {
  web::Request request = web::NewRequest(helper_, "PUT", session.upload_url);
  request.secret_url = true;
  request.timeout = kRequestTimeout;
  for (uint64_t offset = 0;;) {
    helper_.Log().Debug("uploading file part, offset {}, to MS Drive", offset);
    std::string chunk =
        TRY(ReadChunk(source), "failed to read the file chunk during the upload append request");
    if (chunk.empty()) {
      return Errorf("the file ended after {} of {} bytes", offset, total);
    }

    const uint64_t length = chunk.size();
    request.SetHeader("Content-Range",
                      fmt::format("bytes {}-{}/{}", offset, offset + length - 1, total));
    request.body = std::move(chunk);
    const http::Reply reply =
        TRY(Fetch(request), "failed to do request for upload chunk at offset {}", offset);
    if (!IsCreated(reply.status) && reply.status != http::kAccepted) {
      return Errorf("chunk upload failed at offset {}: {} - {}", offset, reply.status, reply.body);
    }
    offset += length;
    helper_.Log().Info("Uploaded {:02}% ({}/{}) bytes\n", total ? offset * 100 / total : 100,
                       offset, total);
    if (IsCreated(reply.status)) return json::Decode<DriveItem>(reply.body).value_or(DriveItem());
  }
}

Status Client::DeleteUploadSession(const std::string& upload_url) {
  web::Request request = web::NewRequest(helper_, "DELETE", upload_url);
  request.secret_url = true;
  request.timeout = kRequestTimeout;
  const http::Reply reply = TRY(Fetch(request), "failed to delete upload session");
  if (reply.status != http::kNoContent && reply.status != http::kOk) {
    return StatusError("failed to delete upload session", reply);
  }
  return {};
}

Result<DriveItem> Client::PutEmptyFile(std::string_view drive, std::string_view parent,
                                       std::string_view name, std::string_view conflict) {
  web::Request request = GraphRequest(
      "PUT", fmt::format("{}:/{}:/content?@microsoft.graph.conflictBehavior={}",
                         ItemPath(drive, parent), Escaped(name), net::EscapeQuery(conflict)));
  request.SetHeader("Content-Type", "application/octet-stream");
  http::Reply reply = TRY(Fetch(request), "failed to send empty file request");
  if (!IsCreated(reply.status)) {
    return ConflictError(reply, parent, name, conflict, "empty file upload failed");
  }
  return TRY(json::Decode<DriveItem>(reply.body), "failed to decode the uploaded file");
}

Result<std::string> Client::SharepointDriveId(std::string_view site) {
  const http::Reply reply =
      TRY(Fetch(GraphRequest(
              "GET", fmt::format("/v1.0/sites/{}/drives?$select=id", net::EscapePath(site)))),
          "failed to send ms graph drive-list request");
  if (reply.status != http::kOk) return StatusError("failed to list drives", reply);
  const auto drives =
      TRY(json::Decode<GraphResponse<DriveItem>>(reply.body), "failed to decode drive response");
  if (drives.value.empty()) return Error("no drives found for sharepoint site");
  return drives.value.front().id;
}

Result<http::StreamedReply> Client::OpenDownload(const std::string& download_url,
                                                 size_t reply_limit) {
  web::Request request = web::NewRequest(helper_, "GET", download_url);
  request.secret_url = true;
  request.timeout = kRequestTimeout;
  request.reply_limit = reply_limit;
  http::StreamedReply streamed = TRY(web::Send(context_, request), "failed to download drive file");
  if (!streamed.IsSuccess()) {
    return Errorf("failed to download drive file: {}", streamed.StatusText());
  }
  return streamed;
}

Result<std::string> Client::Download(const std::string& download_url) {
  http::StreamedReply streamed = TRY(OpenDownload(download_url, http::kDefaultReplyLimit));
  http::Reply reply = TRY(std::move(streamed).Collect(), "failed to consume response body");
  return std::move(reply.body);
}

}  // namespace velmor::graph
