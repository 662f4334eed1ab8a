#include "platform/coordinator/client.h"

#include <algorithm>

#include "base/archive/deflate.h"
#include "base/text.h"
#include "net/http/media_type.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/coordinator/upload_stream.h"
#include "platform/installation/keys.h"
#include "platform/proxy/proxy_config.h"
#include "value/json_stream.h"

namespace velmor::coordinator {
namespace {

constexpr std::string_view kRowsType = "application/x-json-sensordata";

struct Envelope {
  int code = 0;
  std::string message;

  static constexpr auto kFields =
      Fields(Field("code", &Envelope::code), Field("message", &Envelope::message));
};

Status CheckEnvelope(http::StreamedReply reply) {
  // Within the client's reply limit: an envelope is short, whatever a coordinator sends, also in
  // answer to a request whose rows would stream without one.
  const size_t limit = std::min(reply.reply_limit, http::kDefaultReplyLimit);
  const http::Reply whole = TRY(std::move(reply).Collect(limit), "failed to read body");
  const Envelope envelope = TRY(json::Decode<Envelope>(whole.body), "failed to unmarshall body");
  if (envelope.code >= http::kOk && envelope.code < http::kMultipleChoices) return {};
  return Errorf("bad response: {}, {}", envelope.code, envelope.message);
}

// The reply has no bound, but each row in it is held whole, so it is bounded by `row_limit`.
Status ReadRows(Reader& body, size_t row_limit,
                const std::function<Status(const SensorData&)>& visit) {
  // Kept apart, so that no error of `visit` is mistaken for one of the array.
  Status visited;
  const Status read = [&]() -> Status {
    json::ArrayReader rows(body, row_limit);
    TRY(rows.Open());
    while (const std::optional<std::string_view> row = TRY(rows.Next())) {
      visited = visit(TRY(json::Decode<SensorData>(*row)));
      TRY(visited);
    }
    return {};
  }();
  TRY(visited);

  if (read.Is(json::kErrEmpty)) return {};
  if (read.Is(json::kErrNotArray)) return Error("invalid response body. shoud be json array");
  if (read.Is(json::kErrArrayNotClosed)) {
    return Error("invalid response body. shoud be json array closing");
  }
  TRY(read);

  // Only the end shows whether the checksum of a compressed body holds. What follows the array is
  // held no more than a row is.
  TRY(ReadAll(body, row_limit));
  return {};
}

}  // namespace

http::ClientOptions CoordinatorOptions(http::ClientOptions options) {
  options.keep_cookies = true;
  options.redirects = http::RedirectPolicy::kSameHostSecure;
  if (options.minimum_rate.window <= Duration(0)) options.minimum_rate = kCoordinatorMinimumRate;
  return options;
}

Client::Client(std::string_view url, std::string hub_id, http::ClientOptions options)
    : base_url_(fmt::format("{}/", TrimSuffix(url, "/"))),
      hub_id_(std::move(hub_id)),
      proxy_(LoadProxyChooser().value_or(http::ProxyChooser::FromEnvironment())),
      row_limit_(options.reply_limit == 0 ? http::kDefaultReplyLimit : options.reply_limit),
      whole_call_bounded_(options.timeout > Duration(0)),
      http_(CoordinatorOptions(std::move(options))) {}

Status Client::InsertSensorData(const Context& context, const readings::StoreReader& store,
                                const readings::Selection& rows) const {
  return Upload(context, "api/insertSensorData", store, rows);
}

Status Client::UpsertSensorData(const Context& context, const readings::StoreReader& store,
                                const readings::Selection& rows) const {
  return Upload(context, "api/upsertSensorData", store, rows);
}

Status Client::QuerySensorData(const Context& context, const SensorDataListOption& options,
                               const std::function<Status(const SensorData&)>& visit) const {
  http::ClientRequest request;
  request.headers.Set("Content-Type", http::kJsonType);
  request.headers.Set("Accept-Encoding", "gzip");
  // The rows are taken one by one as they come.
  request.reply_limit = http::kStreamedReplyLimit;
  request.body = TRY(json::Encode(options));

  const std::optional<http::StreamedReply> reply =
      TRY(Call(context, "api/listSensorData", std::move(request)));
  if (!reply || reply->headers.Get("Content-Type") != kRowsType) {
    return Error("invalid response type");
  }

  if (!Contains(reply->headers.Get("Content-Encoding"), "gzip")) {
    return ReadRows(*reply->body, row_limit_, visit);
  }
  archive::GzipReader plain(*reply->body);
  return ReadRows(plain, row_limit_, visit);
}

Status Client::Upload(const Context& context, std::string_view path,
                      const readings::StoreReader& store,
                      const readings::Selection& selection) const {
  const readings::Scan rows = TRY(store.Select(context, selection));
  Status produced;
  const auto open = [&]() -> Result<std::unique_ptr<Reader>> {
    return std::make_unique<UploadStream>(context, hub_id_, rows, produced, skipped_);
  };
  const Status sent = Post(context, path, kUploadType, http::RequestBody::Reopenable(open));
  return produced ? sent : produced;
}

Status Client::Post(const Context& context, std::string_view path, std::string_view content_type,
                    http::RequestBody body) const {
  http::ClientRequest request{.method = "POST", .body = std::move(body)};
  request.headers.Set("Content-Type", content_type);
  // What was sent is stored only when the coordinator's envelope says so. A page of a proxy, or of
  // another server at the coordinator's address, would have the hub drop rows that never arrived.
  if (TRY(Call(context, path, std::move(request)))) return Error("invalid response type");
  return {};
}

Result<std::optional<http::StreamedReply>> Client::Call(const Context& context,
                                                        std::string_view path,
                                                        http::ClientRequest request) const {
  request.url = base_url_ + std::string(path);
  request.proxy = proxy_;
  if (!whole_call_bounded_ && !request.reply_timeout)
    request.reply_timeout = kCoordinatorReplyTimeout;
  request.headers.Set(kTokenHeader, GenerateOneTimeToken(TRY(installation::PushSubject())));

  http::StreamedReply reply = TRY(http_.Send(context, request));
  if (!reply.IsSuccess()) return Errorf("http status code: {}", reply.StatusText());

  // A reply of another type is given as it stands; one of no type is read as an envelope.
  const Result<http::MediaType> media = http::MediaType::Parse(reply.headers.Get("Content-Type"));
  if (media && media->type != http::kJsonType) return std::optional(std::move(reply));
  TRY(CheckEnvelope(std::move(reply)));
  return std::nullopt;
}

}  // namespace velmor::coordinator
