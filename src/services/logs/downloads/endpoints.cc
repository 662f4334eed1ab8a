/*
 * Answers two requests on the folder of log files: a JSON list, and a ZIP archive of the files
 * that pass a filter. A download checks its format, selects the files and settles refusals and
 * empty results first, while it can still choose the status. After that the reply is a stream: its
 * headers are set at once, and the files are opened one after another as the body is written.
 */
#include "services/logs/downloads/endpoints.h"

#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/path.h"
#include "base/pattern.h"
#include "base/time_layout.h"
#include "services/logs/api/replies.h"
#include "services/logs/api/selectors.h"

namespace velmor::logs {
namespace {

constexpr std::string_view kZipType = "application/zip";
constexpr char kDownloadFailure[] = "Error retrieving log files";

struct DownloadArguments {
  LogFileFilter filter;
  std::optional<std::string> log_format;  // Checked, but the files are always sent as stored.

  // The bindings hold the addresses of this object's fields, so it must stay where it is for as
  // long as they are used.
  Bindings Bind() {
    return {{"LoggerPattern", &filter.logger_pattern}, {"StartRange", &filter.start_range},
            {"EndRange", &filter.end_range},           {"RolloverNumber", &filter.rollover_number},
            {"Extension", &filter.extension},          {"logFormat", &log_format}};
  }
};

Status WriteArchive(const Context& context, const std::vector<LogFileMetadata>& files,
                    http::BodyWriter& body) {
  archive::ZipWriter zip(body);
  for (const LogFileMetadata& file : files) {
    // Asked before each file, so that a download whose context has ended stops between two files.
    TRY(context.Check());
    // The folder may be shared with the managers' containers: a link or a pipe there is no log.
    Result<SharedFile> opened =
        SharedFile::Open(FolderName(file.path), BaseName(file.path), kAnyFileSize);
    // These two kinds are left out of the archive. Another failure to open ends it with an error
    // at the next line.
    if (opened.Is(kErrOutsideFolder) || opened.Is(kErrNotRegularFile)) continue;
    SharedFile content = TRY(std::move(opened));
    const FileInfo& info = content.Info();
    TRY(zip.Add({BaseName(file.path), false, info.mode, info.ModifiedTime().Local()}, content));
  }
  // A ZIP file has its directory at the end, so without Close() the entries written so far make no
  // complete archive. The flush has to follow it.
  TRY(zip.Close());
  return body.Flush();
}

http::Response ArchiveReply(const Context& context, std::vector<LogFileMetadata> files,
                            const Logger& logger) {
  // The archive is written after this function has returned, so the lambda holds the context, the
  // files and the logger itself.
  http::Response reply = http::StreamResponse(
      kZipType, [context, files = std::move(files), logger](http::BodyWriter& body) {
        Status written = WriteArchive(context, files, body);
        if (!written) logger.Error(kDownloadFailure, written.error());
        return written;
      });
  reply.on_failure = [](const Error&) { return http::EmptyResponse(http::kInternalServerError); };

  // The layout is written as a sample date: 7 March 2024, 14:05:09 UTC gives
  // LogArchive_20240307_140509.zip.
  const std::string now = FormatTime(Time::Now().Utc(), "20060102_150405");
  reply.headers.Set("Content-Disposition",
                    fmt::format("attachment; filename=\"LogArchive_{}.zip\"", now));
  return reply;
}

Result<http::Response> HandleLogsDownload(const LogFolder& folder, const Logger& logger,
                                          const Context& context, DownloadArguments arguments) {
  const Result<LogFormat> format = ParseLogFormat(arguments.log_format.value_or(""));
  if (!format) return Refusal("Invalid parameter", format.error().Text());

  // An empty extension counts as none given. Left in place, it would be compared with the ".log"
  // of each file and nothing would pass.
  if (arguments.filter.extension == "") arguments.filter.extension.reset();
  Result<std::vector<LogFileMetadata>> files = folder.Select(arguments.filter);
  // A pattern that is too large goes back as the error itself. Other failures, an invalid pattern
  // among them, are logged and answered with an empty 500.
  if (!files && files.error().Is(kErrPatternTooLarge)) return files.error();
  if (!files) {
    logger.Error(kDownloadFailure, files.error());
    return http::EmptyResponse(http::kInternalServerError);
  }
  // A folder that cannot be read also ends here, since Select() sees it as empty.
  if (files->empty()) {
    logger.Info("No log files found for the filter");
    return http::EmptyResponse(http::kNoContent);
  }

  logger.With("count", std::to_string(files->size()))
      .Info(fmt::format("Found {} log files matching the filter", files->size()));
  return ArchiveReply(context, std::move(*files), logger);
}

}  // namespace

Endpoint FileListEndpoint(LogFolder folder) {
  return {{{http::kOk, kJsonType}},
          [folder = std::move(folder)](http::Request&) { return JsonReply(folder.List()); }};
}

Endpoint DownloadEndpoint(LogFolder folder, Logger logger) {
  // The folder and the logger are fixed here as the first two parameters of HandleLogsDownload();
  // the context and the arguments come with each request.
  return BoundEndpoint<DownloadArguments>(
      {{http::kOk, kZipType},
       {http::kNoContent},
       {http::kBadRequest, kJsonType},
       {http::kInternalServerError}},
      std::bind_front(HandleLogsDownload, std::move(folder), std::move(logger)));
}

}  // namespace velmor::logs
