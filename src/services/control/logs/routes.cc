#include "services/control/logs/routes.h"

#include <algorithm>

#include "base/io.h"
#include "base/time_layout.h"
#include "net/http/media_type.h"
#include "services/control/replies/replies.h"
#include "value/json_stream.h"

namespace velmor::control {
namespace {

constexpr std::string_view kLayoutOffset = "-07:00";

// Which routes say null for an empty list, and which [], is something that clients rely on.
template <typename T>
http::Response ListOrNullReply(const std::vector<T>& list) {
  return list.empty() ? JsonBytesReply("null") : JsonReply(list);
}

// What a reply holds back, so that a failure before then is answered whole.
constexpr size_t kHeldBack = 64 * 1024;

http::Response LogLinesFailure(const Error& error) {
  const int status = error.Is(kErrUnsupportedName) || error.Is(kErrTooLarge)
                         ? http::kBadRequest
                         : http::kInternalServerError;
  return ErrorTextReply("Failed to get log file information. Error : ", error, status);
}

http::Response GetLogLines(http::Request& request, const LogFolder& folder) {
  const net::Query query = request.GetQuery();
  Result<LogRequest> wanted = Logged(LogRequest::FromQuery(request.Variable("name"), query));
  if (!wanted) {
    return ErrorTextReply("Failed to get or parse request param. Error : ", wanted.error(),
                          http::kBadRequest);
  }

  // A size may ask for every entry of a day: they are sent as they are read.
  const std::string format = query.Get("format");
  const bool as_json = !format.empty() && format != "text";
  http::Response reply = http::StreamResponse(
      as_json ? kJsonContentType : http::kPlainTextType,
      [&request, &folder, as_json, wanted = std::move(*wanted)](http::BodyWriter& body) -> Status {
        HoldingWriter held(body, kHeldBack);
        json::ArrayWriter list(held);
        TRY(folder.GetLog(request.GetContext(), wanted, [&](const LogLine& line) -> Status {
          if (as_json) return list.Add(TRY(json::Encode(line)));
          return held.Write(line.FormattedString());
        }));
        if (as_json) TRY(list.Close());
        return held.Finish();
      });
  reply.on_failure = LogLinesFailure;
  return reply;
}

Result<http::Response> DownloadAsJson(const net::Query& query, const LogFolder& folder) {
  const std::string log_name = query.Get("logtype");
  const std::string day = query.Get("logdate");
  const std::string offset = query.Get("logtz");
  if (log_name.empty()) return ParameterError("logtype", "is required");

  // Files are named after their day, so the offset selects nothing.
  if ((!day.empty() && !ParseTime(kLayoutDate, day)) ||
      (!offset.empty() && !ParseTime(kLayoutOffset, offset))) {
    return Error(kErrParameter, "invalid value for date, time or timezone offset");
  }

  Result<std::vector<DownloadContents>> files = folder.GetDownloadContents(log_name, day);
  if (!files && day.empty()) {
    return ErrorTextReply(fmt::format("download {} log: ", log_name), files.error(),
                          http::kBadRequest);
  }
  // A day asked for with no file is null, every day with none [].
  if (!files || (files->empty() && !day.empty())) return JsonBytesReply("null");

  // A day's log may be hundreds of megabytes: each file is sent as it is read.
  std::ranges::sort(*files, std::ranges::greater(), &DownloadContents::name);
  http::Response reply = http::StreamResponse(
      kJsonContentType, [files = std::move(*files)](http::BodyWriter& body) -> Status {
        HoldingWriter held(body, kHeldBack);
        json::ArrayWriter list(held);
        for (const DownloadContents& file : files) TRY(file.AddTo(list, held));
        TRY(list.Close());
        return held.Finish();
      });
  reply.on_failure = [log_name](const Error& error) {
    return ErrorTextReply(fmt::format("download {} log: ", log_name), error);
  };
  return reply;
}

}  // namespace

void AddLogRoutes(const http::Router& api, const LogFolder& folder,
                  const LogsManagerClient& logs_manager) {
  http::Router routes = api.Group("/view/logs");

  routes.Get("/names", [&folder](http::Request&) {
    const Result<std::vector<std::string>> names = folder.Names();
    return names ? ListOrNullReply(*names) : ErrorTextReply("ERR : ", names.error());
  });
  routes.Get("/names/all", [&folder](http::Request&) { return JsonReply(folder.GetLogNames()); });

  routes.Get("", [&logs_manager](http::Request& request) {
    const Result<std::vector<LogInfo>> files = logs_manager.AvailableLogFiles(request.GetContext());
    return files ? JsonReply(*files) : ErrorTextReply("ERR : ", files.error());
  });

  routes.Get("/download", [&folder](http::Request& request) {
    return DownloadAsJson(request.GetQuery(), folder);
  });
  routes.Get("/v2/download", [&logs_manager](http::Request& request) {
    return logs_manager.LogsDownloadFilesAsZip(request);
  });

  routes.Get("/{name:[a-zA-Z]+}",
             [&folder](http::Request& request) { return GetLogLines(request, folder); });
}

}  // namespace velmor::control
