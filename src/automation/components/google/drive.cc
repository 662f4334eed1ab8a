#include "automation/components/google/drive.h"

#include "automation/transfers/transfers.h"
#include "automation/web/component_requests.h"
#include "automation/web/pages.h"
#include "automation/web/services.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/query.h"
#include "value/json.h"

namespace velmor::action {
namespace {

constexpr std::string_view kListFields =
    "files(id,name,size,modifiedTime,parents,mimeType),nextPageToken";

struct FileList {
  std::vector<DriveFile> files;
  std::string next_page_token;

  static constexpr auto kFields =
      Fields(Field("files", &FileList::files), Field("nextPageToken", &FileList::next_page_token));
};

}  // namespace

Result<Drive> PrepareDrive(Helper& helper) {
  const web::OAuth2Token token = TRY(web::GetOAuth2Token(helper), "failed to get access token");
  // Only the environment names a proxy for Drive, and only the run bounds its requests.
  return Drive{helper.GetContext(),
               {.access_token = token.access_token, .user_agent = helper.UserAgent()}};
}

std::string FirstLine(const Error& error) { return std::string(Cut(error.Text(), "\n").before); }

std::string QuoteQueryValue(std::string_view text) {
  return "'" + ReplaceAll(ReplaceAll(text, "\\", "\\\\"), "'", "\\'") + "'";
}

std::string QueryTime(const Time& time) { return FormatTime(time, "2006-01-02T15:04:05Z07:00"); }

Result<DriveFile> GetFile(const Drive& drive, std::string_view id, std::string_view fields) {
  std::string url =
      fmt::format("{}{}/files/{}", web::kServices.google_apis, kDriveApi, EncodePercent(id));
  if (!fields.empty()) url += "?" + net::Query{{"fields", std::string(fields)}}.Encode();
  const http::Reply reply =
      TRY(google::Call(drive.context, google::NewRequest(drive.connection, "GET", url)));
  return json::Decode<DriveFile>(reply.body);
}

Result<std::vector<DriveFile>> SearchFilesInAllPages(const Drive& drive, std::string_view query) {
  std::vector<DriveFile> files;
  std::string page_token;
  web::PageTrail trail("error while searching for files");
  do {
    const net::Query parameters{{"q", std::string(query)},
                                {"pageSize", "1000"},
                                {"pageToken", page_token},
                                {"fields", std::string(kListFields)},
                                {"orderBy", "createdTime desc"}};
    Result<http::Reply> reply = google::Call(
        drive.context, google::NewRequest(drive.connection, "GET",
                                          fmt::format("{}{}/files?{}", web::kServices.google_apis,
                                                      kDriveApi, parameters.Encode())));
    Result<FileList> page = reply ? json::Decode<FileList>(reply->body) : reply.error();
    if (!page) return Errorf("error while searching for files: {}", FirstLine(page.error()));
    files.insert(files.end(), std::make_move_iterator(page->files.begin()),
                 std::make_move_iterator(page->files.end()));
    page_token = std::move(page->next_page_token);
    TRY(trail.Follow(page_token, files.size()));
  } while (!page_token.empty());
  return files;
}

Result<std::vector<DriveFile>> SearchFilesInFolderByID(
    const Drive& drive, std::string folder_query, std::string_view name, std::string_view after,
    std::string_view before, std::string_view condition, std::optional<Zone> zone) {
  if (!after.empty()) {
    folder_query +=
        fmt::format(" and modifiedTime >= '{}'", QueryTime(TRY(ParseBoxTime(after, zone))));
  }
  if (!before.empty()) {
    folder_query +=
        fmt::format(" and modifiedTime < '{}'", QueryTime(TRY(ParseBoxTime(before, zone))));
  }
  const std::vector<DriveFile> found =
      TRY(SearchFilesInAllPages(drive, folder_query), "error while retrieving folder contents");
  std::vector<DriveFile> kept;
  for (const DriveFile& file : found) {
    if (MatchesName(file.name, name, condition)) kept.push_back(file);
  }
  return kept;
}

Result<std::vector<std::string>> SearchPathInDrive(const Drive& drive, std::string_view path) {
  const std::vector<std::string> elements = Split(Trim(path, "/"), "/");
  std::vector<std::string> level;
  const std::vector<DriveFile> roots = TRY(SearchFilesInAllPages(
      drive, fmt::format("'root' in parents and trashed=false and mimeType='{}'", kFolderType)));
  for (const DriveFile& folder : roots) {
    if (folder.name == elements.front()) level.push_back(folder.id);
  }
  for (size_t index = 1; index < elements.size() && !level.empty(); ++index) {
    std::vector<std::string> next;
    for (const std::string& parent : level) {
      const Result<std::vector<DriveFile>> found = SearchFilesInAllPages(
          drive,
          fmt::format("{} in parents and mimeType='{}' and name={} and trashed=false",
                      QuoteQueryValue(parent), kFolderType, QuoteQueryValue(elements[index])));
      if (!found) {
        return Errorf("error while searching for the folder path: {}", found.error().Text());
      }
      for (const DriveFile& folder : *found) next.push_back(folder.id);
    }
    level = std::move(next);
  }
  if (elements.front().empty()) level.clear();
  return level;
}

std::optional<std::string> LatestModified(const Drive& drive, const std::vector<std::string>& ids) {
  std::optional<std::string> chosen;
  Time latest;
  for (const std::string& id : ids) {
    const Result<DriveFile> file = GetFile(drive, id, "modifiedTime");
    if (!file) continue;
    const Result<Time> modified = ParseRfc3339(file->modified_time);
    if (!modified) continue;
    if (!chosen || *modified > latest) {
      chosen = id;
      latest = *modified;
    }
  }
  return chosen;
}

}  // namespace velmor::action
