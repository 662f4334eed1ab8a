#include <map>

#include "automation/components/box/box_api.h"
#include "automation/components/box/kinds.h"
#include "automation/transfers/transfers.h"
#include "automation/web/component_requests.h"
#include "automation/web/services.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/query.h"
#include "value/json.h"

namespace velmor::action {
namespace {

constexpr std::string_view kKind = "BoxDownload";
constexpr int64_t kDefaultTimeoutMs = 60000;

struct Output : DownloadTarget {
  int64_t timeout = 0;
};

// Files by ID, with their names.
using FileSet = std::map<std::string, std::string>;

Result<FileSet> FilesOfFolder(const BoxSession& session, const Properties& properties,
                              const std::string& folder, const TimeWindow& window, bool most_recent,
                              bool listing_fails_with_kind) {
  const net::Query query{{"direction", "DESC"},
                         {"fields", "created_at,modified_at,name,file_version"},
                         {"sort", "date"}};
  Result<std::vector<BoxEntry>> entries =
      SearchFilesInBoxFolderByID(session, folder, query.Encode());
  if (!entries) {
    return listing_fails_with_kind ? entries.error().Wrap("") : Verbatim(entries.error());
  }
  const std::string target = properties.GetStringDefault("BoxFilename");
  const std::string mode = properties.GetStringDefault("FilenameCondition");
  FileSet files;
  for (const BoxEntry& entry : *entries) {
    if (entry.type != "file" || !MatchesName(entry.name, target, mode)) continue;
    const Result<Time> modified = ParseBoxTime(entry.modified_at);
    if (!modified) {
      session.helper.Log().Info(
          "component: BoxDownload: unable to parse modification date for the file {}", entry.name);
      continue;
    }
    if (!window.Contains(*modified)) continue;
    files.emplace(entry.id, entry.name);
    if (most_recent) break;  // The listing comes newest first.
  }
  return files;
}

Result<FileSet> FileById(const BoxSession& session, const std::string& id) {
  const http::Reply reply = TRY(
      BoxGet(session, fmt::format("{}/2.0/files/{}", web::kServices.box_api, EncodePercent(id))));
  Result<BoxEntry> entry = json::Decode<BoxEntry>(reply.body);
  if (!entry) return Wrapped("failed to unmarshal", entry.error());
  return FileSet{{entry->id, entry->name}};
}

// A failure's text is the line that the run logs for it.
Result<Payload> DownloadAndProcessBoxFile(const BoxSession& session, const Output& output,
                                          const std::string& id, const std::string& name) {
  const std::string prefix = fmt::format("component: {}: ", kKind);
  web::Request request = web::NewRequest(
      session.helper, "GET",
      fmt::format("{}/2.0/files/{}/content", web::kServices.box_api, EncodePercent(id)));
  request.bearer_token = session.token;
  request.timeout = output.timeout > 0 ? output.timeout * 1ms : 0s;
  request.reply_limit = DownloadLimit(output);
  // The content lies on another host, which the redirect leads to without the token.
  Result<http::StreamedReply> reply = web::Send(session.context, request);
  if (!reply) return reply.error().Wrap("{}failed to send http request", prefix);
  if (!reply->IsSuccess()) {
    const std::string body = ReadUpTo(*reply->body, 64 * 1024).value_or("");
    return HandleBoxError(reply->status, body).error().Wrap("{}", prefix);
  }

  Payload payload = NewPayload(Blob{});
  const std::string file_name =
      output.file_name.empty() ? ReplaceAll(name, "/", "_") : output.file_name;
  TRY(DeliverDownload(session.helper, output, file_name, *reply->body, payload));
  payload.variables.Set("FileID", id);
  return payload;
}

}  // namespace

Outcome BoxDownload(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  Output output;
  output.to_file = TRY(properties.GetStringRequired("Output", In({"Payload", "File"}))) == "File";
  const std::string method = TRY(
      properties.GetStringRequired("SpecifyingMethod", In({"FolderPath", "FolderID", "FileID"})));
  output.overwrite = TRY(properties.GetBoolRequired("OverwritingExistingFiles"));
  const bool most_recent = TRY(properties.GetBoolRequired("DownloadMostRecentFile"));
  TRY(properties.GetStringRequired("FilenameCondition", In({"ExactMatch", "PartialMatch"})));
  output.folder = properties.GetStringDefault("OutputFolderPath");
  output.file_name = properties.GetStringDefault("OutputFilename");
  output.timeout = properties.GetIntDefault("Timeout", kDefaultTimeoutMs);
  const bool today = TRY(properties.GetBoolRequired("ModifiedToday"));

  TimeWindow window;
  if (today || !properties.GetStringDefault("ModifiedAfter").empty() ||
      !properties.GetStringDefault("ModifiedBefore").empty()) {
    const Zone zone = TRY(LoadFilterZone(properties.GetStringDefault("Timezone", "Local")));
    window = TRY(ReadTimeWindow(properties, zone, Time::Now()));
  }
  if (!most_recent && method != "FileID" && output.overwrite) {
    helper.Log().Info(
        "The overwritingExistingFiles property only takes effect when downloading one file at a "
        "time");
    output.overwrite = false;
  }
  const std::string token = TRY(BoxAccessToken(helper));
  const Context& run = helper.GetContext();
  const Context context = output.timeout > 0 ? Context(run.WithTimeout(output.timeout * 1ms)) : run;
  const BoxSession session{helper, context, token};

  FileSet files;
  if (method == "FileID") {
    files = TRY(FileById(session, TRY(properties.GetStringRequired("FileID"))));
  } else {
    std::string folder = method == "FolderID" ? properties.GetStringDefault("FolderID") : "";
    if (method == "FolderPath") {
      if (const std::string path = properties.GetStringDefault("BoxFolderPath"); !path.empty()) {
        folder = TRY(SearchPathInBox(session, path), "");
        if (folder.empty()) {
          helper.Log().Info("component: BoxDownload: no folder paths are found");
          return std::nullopt;
        }
      }
    }
    if (folder.empty()) folder = kBoxRoot;
    files =
        TRY(FilesOfFolder(session, properties, folder, window, most_recent, method == "FolderID"));
    if (files.empty()) {
      helper.Log().Info("component: BoxDownload: no files are found");
      return std::nullopt;
    }
  }

  const std::vector<std::pair<std::string, std::string>> listed(files.begin(), files.end());
  TRY(PostDownloads(helper, input, listed.size(), [&](size_t index) {
    return DownloadAndProcessBoxFile(session, output, listed[index].first, listed[index].second);
  }));
  return std::nullopt;
}

}  // namespace velmor::action
