#include <map>

#include "automation/components/google/drive.h"
#include "automation/components/google/kinds.h"
#include "automation/transfers/transfers.h"
#include "automation/web/services.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/query.h"

namespace velmor::action {
namespace {

constexpr std::string_view kKind = "GoogleDriveDownload";
constexpr std::string_view kNativePrefix = "application/vnd.google-apps.";

struct Export {
  std::string_view mime_type;
  std::string_view extension;
};

const std::map<std::string_view, Export>& ExportTable() {
  static const auto& table = *new std::map<std::string_view, Export>{
      {"application/vnd.google-apps.document",
       {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"}},
      {"application/vnd.google-apps.spreadsheet",
       {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"}},
      {"application/vnd.google-apps.presentation",
       {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"}},
      {"application/vnd.google-apps.drawing", {"image/jpeg", ".jpg"}},
      {"application/vnd.google-apps.script", {"application/vnd.google-apps.script+json", ".json"}},
      {"application/vnd.google-apps.jam", {"application/pdf", ".pdf"}},
  };
  return table;
}

// A failure's text is the line that the run logs for it.
Result<Payload> DownloadAndProcessFile(const Drive& drive, const Helper& helper,
                                       const DownloadTarget& output, const std::string& id) {
  const Result<DriveFile> file = GetFile(drive, id);
  if (!file) return Errorf("failed to export the file: {}", FirstLine(file.error()));

  std::string url;
  std::string forced_extension;
  if (Contains(file->mime_type, kNativePrefix)) {
    const auto exported = ExportTable().find(file->mime_type);
    if (exported == ExportTable().end()) {
      return Errorf("unable to download the file of type: {}. This file format is not supported",
                    file->mime_type);
    }
    url = fmt::format("{}{}/files/{}/export?{}", web::kServices.google_apis, kDriveApi,
                      EncodePercent(id),
                      net::Query{{"mimeType", std::string(exported->second.mime_type)}}.Encode());
    forced_extension = exported->second.extension;
  } else {
    url = fmt::format("{}{}/files/{}?alt=media", web::kServices.google_apis, kDriveApi,
                      EncodePercent(id));
  }
  web::Request request = google::NewRequest(drive.connection, "GET", url);
  request.reply_limit = DownloadLimit(output);
  Result<http::StreamedReply> reply = google::Open(drive.context, request);
  if (!reply) {
    return forced_extension.empty()
               ? Errorf("failed to download the file:  {}", FirstLine(reply.error()))
               : Errorf("failed to export the file: {}", FirstLine(reply.error()));
  }

  std::string name = output.file_name.empty() ? ReplaceAll(file->name, "/", "_") : output.file_name;
  if (!forced_extension.empty()) {
    // The extension is that of the file's own name, never a dot in a folder of an output name.
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    name = (has_extension ? name.substr(0, dot) : name) + forced_extension;
  }
  Payload payload = NewPayload(Blob{});
  TRY(DeliverDownload(helper, output, name, *reply->body, payload));
  payload.variables.Set("FileID", id);
  return payload;
}

Result<std::vector<std::string>> FolderFileIds(const Drive& drive, const std::string& folder,
                                               const Properties& properties, bool most_recent,
                                               const std::string& after, const std::string& before,
                                               std::optional<Zone> zone) {
  const std::vector<DriveFile> files =
      TRY(SearchFilesInFolderByID(drive,
                                  fmt::format("{} in parents and trashed=false and mimeType!='{}'",
                                              QuoteQueryValue(folder), kFolderType),
                                  properties.GetStringDefault("DriveFilename"), after, before,
                                  properties.GetStringDefault("FilenameCondition"), zone));
  std::vector<std::string> ids;
  for (const DriveFile& file : files) {
    ids.push_back(file.id);
    if (most_recent) break;  // The newest created.
  }
  return ids;
}

}  // namespace

Outcome GoogleDriveDownload(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  DownloadTarget output{
      .to_file = TRY(properties.GetStringRequired("Output", In({"Payload", "File"}))) == "File"};
  const std::string method = TRY(properties.GetStringRequired(
      "SpecifyingMethod", In({"FileID", "FolderID", "FolderPath", "Filename"})));
  const bool most_recent = TRY(properties.GetBoolRequired("DownloadMostRecentFile"));
  TRY(properties.GetStringRequired("FilenameCondition", In({"ExactMatch", "PartialMatch"})));
  output.overwrite = TRY(properties.GetBoolRequired("OverwritingExistingFiles"));
  output.folder = properties.GetStringDefault("OutputFolderPath");
  output.file_name = properties.GetStringDefault("OutputFilename");
  const bool today = TRY(properties.GetBoolRequired("ModifiedToday"));
  std::string after = properties.GetStringDefault("ModifiedAfter");
  std::string before = properties.GetStringDefault("ModifiedBefore");

  std::optional<Zone> zone;
  if (today || !after.empty() || !before.empty()) {
    zone = TRY(LoadFilterZone(properties.GetStringDefault("Timezone", "Local")));
  }
  if (today) {
    const TimeWindow window = TRY(ReadTimeWindow(properties, *zone, Time::Now()));
    after = QueryTime(*window.after);
    before = QueryTime(*window.before);
  }
  if (!most_recent && method != "FileID" && output.overwrite) {
    helper.Log().Info(
        "The overwritingExistingFiles property only takes effect when downloading one file at a "
        "time");
    output.overwrite = false;
  }
  const Drive drive = TRY(PrepareDrive(helper));

  std::vector<std::string> ids;
  if (method == "FileID") {
    ids.push_back(TRY(properties.GetStringRequired("FileID")));
  } else if (method == "Filename") {
    const std::string name = TRY(properties.GetStringRequired("DriveFilename"));
    std::string query = fmt::format("mimeType!='{}' and trashed=false and name={}", kFolderType,
                                    QuoteQueryValue(name));
    // Here the upper bound is included.
    for (const auto& [bound, text] : {std::pair{">=", after}, std::pair{"<=", before}}) {
      if (text.empty()) continue;
      const Result<Time> time = ParseBoxTime(text, zone);
      if (!time) return Verbatim(time.error());
      query += fmt::format(" and modifiedTime {} '{}'", bound, QueryTime(*time));
    }
    const std::vector<DriveFile> files =
        TRY(SearchFilesInAllPages(drive, query), "error while searching for the file: {}", name);
    if (files.empty()) return Errorf("no file found with the name: {}", name);
    for (const DriveFile& file : files) {
      ids.push_back(file.id);
      if (most_recent) break;
    }
  } else if (method == "FolderID" || properties.GetStringDefault("DriveFolderPath").empty()) {
    std::string folder = method == "FolderID" ? properties.GetStringDefault("FolderID") : "";
    if (folder.empty()) folder = "root";
    Result<std::vector<std::string>> found =
        FolderFileIds(drive, folder, properties, most_recent, after, before, zone);
    if (!found) return method == "FolderID" ? found.error() : Verbatim(found.error());
    ids = std::move(*found);
    if (ids.empty()) {
      helper.Log().Info("component: {}: no files are found", kKind);
      return std::nullopt;
    }
  } else {
    const std::vector<std::string> folders =
        TRY(SearchPathInDrive(drive, properties.GetStringDefault("DriveFolderPath")));
    if (folders.empty()) {
      helper.Log().Info("component: {}: no files are found", kKind);
      return std::nullopt;
    }
    for (const std::string& folder : folders) {
      Result<std::vector<std::string>> found =
          FolderFileIds(drive, folder, properties, most_recent, after, before, zone);
      if (!found) return Verbatim(found.error());
      ids.insert(ids.end(), found->begin(), found->end());
    }
    if (most_recent && !ids.empty()) {
      if (const std::optional<std::string> latest = LatestModified(drive, ids)) ids = {*latest};
    }
  }

  TRY(PostDownloads(helper, input, ids.size(), [&](size_t index) {
    return DownloadAndProcessFile(drive, helper, output, ids[index]);
  }));
  return std::nullopt;
}

}  // namespace velmor::action
