#include "services/control/logs/logs_manager_client.h"

#include <algorithm>
#include <tuple>

#include "base/time_layout.h"
#include "platform/installation/services.h"
#include "platform/log/log.h"
#include "platform/peer/client.h"
#include "services/control/replies/errors.h"
#include "value/json.h"

namespace velmor::control {
namespace {

constexpr Duration kCallTimeout = 30s;

// Unasked, the logs manager gives only 50.
constexpr int kMaxRowsOfRun = 10000;

// These belong to one connection, or are set anew for the next.
constexpr std::string_view kConnectionHeaders[] = {"Connection", "Content-Length", "Date", "Host",
                                                   "Transfer-Encoding"};

http::Headers Relayed(http::Headers headers) {
  for (const std::string_view name : kConnectionHeaders) headers.Remove(name);
  return headers;
}

// A failure of a call names where the logs manager listens, which is for the log alone: callers
// hand what they get on to the API's clients.
Error Outward(const Error& error, std::string_view call) {
  log::Error("Client(logs manager) - {}: {}", call, error);
  return peer::OutwardError(error, "the logs manager");
}

}  // namespace

Status DateOnly::ReadFrom(const Input& input) {
  std::string text;
  TRY(ReadAny(input, text));
  midnight = TRY(ParseTime(kLayoutDate, text));
  return {};
}

void DateOnly::WriteTo(Output& output) const {
  WriteAny(output, FormatTime(midnight, kLayoutDate));
}

// The logs manager never sends the control manager elsewhere, and is spoken to in plain HTTP: the
// policy refuses any redirect.
LogsManagerClient::LogsManagerClient()
    : base_url_(fmt::format("http://{}/api", installation::kLogsManager.Address())),
      http_({.redirects = http::RedirectPolicy::kSameHostSecure}) {}

Result<std::vector<LogInfo>> LogsManagerClient::AvailableLogFiles(const Context& context) const {
  const http::Reply reply = TRY(Get(context, "/v1/logs"), "failed to retrieve log names");
  // What a failing logs manager answers is no list of its files, even when it reads as one.
  if (!reply.IsSuccess()) {
    return Errorf("failed to retrieve log names: the logs manager answered {}", reply.StatusText());
  }
  auto files = json::DecodeFirst<std::vector<LogInfo>>(reply.body);
  if (!files) return Logged<std::vector<LogInfo>>(files.error().Wrap("failed to decode log info"));

  std::ranges::sort(*files, {}, [](const LogInfo& file) {
    return std::tuple(std::string_view(file.logger), file.day.midnight,
                      file.rollover_number.value_or(0));
  });
  return files;
}

http::Response LogsManagerClient::LogsDownloadFilesAsZip(http::Request& request) const {
  Result<std::string> body = request.ReadBody();
  if (!body) return http::DefaultErrorResponse(body.error());

  const http::ClientRequest relayed{
      .method = request.method,
      .url = fmt::format("{}/v1/logs/download?{}", base_url_, request.RawQuery()),
      .headers = Relayed(request.headers),
      .body = std::move(*body),
      // A redirect is an answer to relay too, and not one to follow.
      .follow_redirects = false,
      // The archive goes on to the client as it comes.
      .reply_limit = http::kStreamedReplyLimit};
  Result<http::StreamedReply> reply = http_.Send(request.GetContext(), relayed);
  if (!reply) {
    return http::PlainErrorResponse(
        Outward(reply.error(), "GET /v1/logs/download").Text(),
        reply.Is(http::kErrInvalidRequest) ? http::kInternalServerError : http::kBadGateway);
  }

  const std::shared_ptr<Reader> archive = std::move(reply->body);
  return {.status = reply->status,
          .headers = Relayed(reply->headers),
          .producer = [archive](http::BodyWriter& out) -> Status {
            TRY(Copy(out, *archive));
            return {};
          },
          .length = reply->content_length};
}

Result<std::vector<LogRow>> LogsManagerClient::LegacyLogLinesForAction(
    const Context& context, std::string_view execution_id, std::string_view level) const {
  const std::string target = fmt::format(
      "/vlegacy/logs/doverin?logformat=legacy&format=json&level={}&requestid={}&size={}",
      net::EscapeQuery(level), net::EscapeQuery(execution_id), kMaxRowsOfRun);
  const http::Reply reply =
      TRY(Get(context, target), "failed to make legacy log lines request to Logs Manager");
  if (reply.status != http::kOk) {
    return Errorf("LogsManager returned an error on the legacy log lines request: {}",
                  reply.StatusText());
  }

  return TRY(json::DecodeFirst<std::vector<LogRow>>(reply.body),
             "failed to decode json for legacy log lines");
}

Result<http::Reply> LogsManagerClient::Get(const Context& context, std::string_view target) const {
  Result<http::Reply> reply =
      http_.Fetch(context.WithTimeout(kCallTimeout), {.url = base_url_ + std::string(target)});
  if (reply) return reply;
  return Outward(reply.error(), fmt::format("GET {}", target));
}

}  // namespace velmor::control
