/*
 * Answers the hubs' pushes of readings and labels, and the requests that read them back. Pushes,
 * label uploads and listings go through AuthenticatePush, then have the hub identifiers they name
 * checked by MayAccess; the tree and chart requests may be forwarded to the main coordinator first
 * and otherwise need a signed-in user who may read the hub. Rows are pulled from a push body while
 * they are stored, and listings and charts are streamed out by writers that run after their
 * handler has returned. The handlers share one SensorApi, whose `ingest` lock lets one push store
 * at a time.
 */
#include "services/admin/sensors/sensor_routes.h"

#include <memory>

#include "base/archive/deflate.h"
#include "base/text.h"
#include "net/http/idle_body.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/rest/body_bounds.h"
#include "services/admin/hubs/hub_routes.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/sensors/date_ranges.h"
#include "services/admin/sensors/sensor_charts.h"
#include "services/admin/sensors/sensor_ingest.h"
#include "services/admin/sensors/sensor_labels.h"

namespace velmor::admin {
namespace {

using coordinator::SensorData;
using coordinator::SensorDataListOption;

constexpr std::string_view kRowsType = "application/x-json-sensordata";
constexpr std::string_view kChartType = "application/json; charset=utf-8";

// Raised by the row source in StoreIngestBody and passed back through the model, so that a
// forbidden hub can be told from a database failure.
constexpr ErrorKind kErrForeignHub{"rows of a hub that is not among the account's bindings"};

struct HubIdRequest {
  std::string hub_id;
  static constexpr auto kFields = Fields(Field("hubId", &HubIdRequest::hub_id));
};

// Who pushes: a hub with the push token (no user), or a signed-in administrator or hub account.
struct PushCaller {
  // Empty for the push token, which MayAccess takes as leave for every hub. It is empty in a
  // refusal too, so `refusal` has to be checked before MayAccess is asked.
  std::optional<User> user;
  std::optional<http::Response> refusal;

  // A hub account writes and reads the rows and labels of the hubs it is bound to, and no others.
  bool MayAccess(std::string_view hub_id) const { return !user || IsOwnHub(*user, hub_id); }
};

PushCaller AuthenticatePush(SensorApi& api, http::Request& request) {
  const std::string token(request.headers.Get(coordinator::kTokenHeader));
  // A token, when present, decides alone: a wrong one is refused at once, without a look at
  // whether the request also belongs to a signed-in user.
  if (!token.empty()) {
    if (!coordinator::ProcessTokenChecks().Verify(request.GetContext(), request.ClientAddress(),
                                                  api.push_subject, token)) {
      ServiceLog()->Print("invalid ott");
      return {.refusal = Envelope::Failure(400, kMessageBadRequest).Put()};
    }
    // Asked only after the token has passed, so a wrong token gets 400 whatever the state of the
    // database.
    if (!api.service.store.Ready(true)) {
      ServiceLog()->Print("database closed");
      return {.refusal = Envelope::Failure(500, kMessageDatabase).Put()};
    }
    return {};
  }
  std::optional<User> user = api.authentication.GetAuthenticatedUser(request);
  if (!user) return {.refusal = Envelope::NotLoggedIn().LogPut()};
  if (!user->IsAdmin() && user->role != kRoleHubAccount) {
    return {.refusal = Envelope::Forbidden().LogPut()};
  }
  return {.user = std::move(user)};
}

// Reads and drops what a hub sent beyond the rows, so that its connection can go on.
void Drain(Reader& body) {
  std::string chunk(16384, '\0');
  while (true) {
    // Ends at the end of the body, where a read gives 0, or at the first error. The error is
    // dropped, as the reply depends on how the rows were stored.
    const Result<size_t> read = body.Read(chunk);
    if (!read || *read == 0) return;
  }
}

http::Response Ingest(SensorApi& api, http::Request& request, bool upsert) {
  // Known first, outside the turn of all hubs: a guess of the token waits for its paced turn, and
  // would hold up every hub's push meanwhile.
  const PushCaller caller = AuthenticatePush(api, request);
  if (caller.refusal) return *caller.refusal;
  // Held until the whole body is read and stored, so a slow sender keeps the other pushes waiting;
  // the two body timeouts passed below bound that wait.
  const std::lock_guard lock(api.ingest);
  return StoreIngestBody(
      api.service.store.SensorData(), request,
      {.upsert = upsert,
       .body_idle_timeout = api.body_idle_timeout,
       .body_timeout = api.body_timeout,
       .may_access = [&caller](std::string_view hub_id) { return caller.MayAccess(hub_id); }});
}

// Writes the rows as one JSON array, each row as it is read.
Status WriteRows(const SensorDataModel& model, const SensorDataListOption& options, Writer& out) {
  TRY(out.Write("["));
  bool first = true;
  TRY(model.Query(options, [&](const SensorData& row) -> Status {
    // `first` is true for the first row alone, so commas fall only between rows: none gives "[]",
    // two give "[a,b]". An error ends the text without its closing bracket.
    if (!std::exchange(first, false)) TRY(out.Write(","));
    TRY(out.Write(TRY(json::Encode(row))));
    return {};
  }));
  TRY(out.Write("]"));
  return {};
}

}  // namespace

http::Response StoreIngestBody(const SensorDataModel& model, http::Request& request,
                               const IngestTerms& terms) {
  // Must outlive `rows`, which reads from it, and is also what Drain reads at the end.
  http::IdleBodyReader body(request, terms.body_idle_timeout, terms.body_timeout);
  const IngestForm form = IngestFormOf(request.headers.Get("Content-Type"));
  const bool gzip = request.headers.Get("Content-Encoding").find("gzip") != std::string::npos;
  Result<std::unique_ptr<IngestBody>> rows = OpenIngestBody(body, form, gzip);
  if (!rows) return Envelope::Failure(400, kMessageBadRequest, rows.error()).LogPut();

  int64_t count = 0;
  std::string last_hub;
  // The model pulls rows through this source: a row to store, an empty optional at the end of the
  // body, or an error that stops the storing.
  const SensorDataSource next = [&]() -> Result<std::optional<SensorData>> {
    std::optional<SensorData> row = TRY((*rows)->Next());
    if (!row) return row;
    // Checked for each row, as every row carries its own hub identifier and one body can mix
    // several.
    if (!terms.may_access(row->hub_id)) return Error(kErrForeignHub);
    // Counts the rows handed to the model, so an upsert that replaces a row counts it like a new
    // one. The total becomes the data of the reply.
    ++count;
    last_hub = row->hub_id;
    return row;
  };
  const Status stored = terms.upsert ? model.Upsert(next) : model.Insert(next);
  // Done after a failure as well as a success, and before any reply is made. Plain JSON bodies are
  // left as they are.
  if (form != IngestForm::kPlainJson) Drain(body);
  // Has to come before the general check, which would report this error as a database failure with
  // status 500.
  if (stored.Is(kErrForeignHub)) return Envelope::Forbidden().LogPut();
  if (!stored) return Envelope::Failure(500, kMessageDatabase, stored.error()).LogPut();
  if (form == IngestForm::kMessagePack && count > 0) {
    // Names the hub of the last row only, even if the body held rows of several.
    ServiceLog()->Print(fmt::format("{} data sent from {}", count, last_hub));
  }
  return Envelope(200, kMessageSuccess, Value(count)).Put();
}

// The model and options are taken by value and moved into the writer, because it runs once this
// function has returned.
http::Response SensorDataListing(SensorDataModel model, SensorDataListOption options, bool gzip) {
  http::Response response = http::StreamResponse(
      kRowsType,
      [model = std::move(model), options = std::move(options), gzip](http::BodyWriter& body) {
        Status written;
        if (gzip) {
          archive::GzipWriter compressed(body);
          written = WriteRows(model, options, compressed);
          // Closing writes the end of the gzip stream, without which a reader finds it cut short.
          // After a failed write it is skipped, so the first error is the one logged and returned.
          if (written) written = compressed.Close();
        } else {
          written = WriteRows(model, options, body);
        }
        if (!written) ServiceLog()->Println({kMessageInternal, ", ", written.error().Text()});
        return written;
      });
  response.on_failure = [](const Error& error) {
    return Envelope::Failure(500, kMessageInternal, error).Put();
  };
  // Follows the same flag as the writer above; the header and the form of the body must change
  // together.
  if (gzip) {
    response.headers.Set("Content-Encoding", "gzip");
    response.headers.Set("Vary", "Accept-Encoding");
  }
  return response;
}

namespace {

http::Response List(SensorApi& api, http::Request& request) {
  const PushCaller caller = AuthenticatePush(api, request);
  if (caller.refusal) return *caller.refusal;
  const Result<SensorDataListOption> options = DecodeJsonBody<SensorDataListOption>(request);
  if (!options) return Envelope::Failure(400, kMessageBadRequest, options.error()).LogPut();
  // The hub is named in the body, so access can be judged only once that is decoded.
  if (!caller.MayAccess(options->hub_id)) return Envelope::Forbidden().LogPut();

  const bool gzip = request.headers.Get("Accept-Encoding").find("gzip") != std::string::npos;
  return SensorDataListing(api.service.store.SensorData(), *options, gzip);
}

http::Response UploadLabels(SensorApi& api, http::Request& request) {
  const PushCaller caller = AuthenticatePush(api, request);
  if (caller.refusal) return *caller.refusal;
  const Result<LabelUpload> upload = DecodeJsonBody<LabelUpload>(request);
  if (!upload) return Envelope::Failure(400, kMessageBadRequest, upload.error()).LogPut();
  // One check covers all layout rows and the area, layer and device labels, since StoreLabelUpload
  // files them under this one identifier.
  if (!caller.MayAccess(upload->hub_id)) return Envelope::Forbidden().LogPut();
  if (const Status stored = StoreLabelUpload(api.service.store.Primary(), *upload); !stored) {
    return Envelope::Failure(500, kMessageDatabase).Log(stored.error()).Put();
  }
  return Envelope(200, kMessageSuccess, Value(std::string(kMessageSuccess))).Put();
}

http::Response GetAreaLayers(SensorApi& api, http::Request& request) {
  // Comes before the login and body checks: a forwarded request gets the main coordinator's reply
  // as it is, and nothing below runs for it.
  if (std::optional<http::Response> forwarded = api.service.ForwardToMainCoordinator(request)) {
    return *forwarded;
  }
  const Gated caller = api.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  Result<HubIdRequest> body = BindJson<HubIdRequest>(request);
  // An empty identifier is turned into an error of the body, so that it shares the 400 reply below
  // with JSON that cannot be read.
  if (body && body->hub_id.empty()) body = Error("'hubId' is required");
  if (!body) return Envelope::Failure(400, kMessageBadRequest, body.error()).LogPutDirect();
  if (!caller.user->MayReadHub(body->hub_id)) return Envelope::Forbidden().LogPut();

  const Result<std::vector<AreaResponse>> areas =
      AreaLayersOf(api.service.store.Primary(), api.service.store.Sensor(), body->hub_id);
  if (!areas) return BareReply(500, kMessageDatabase, areas.error());
  const Result<Value> response = ToValue(*areas);
  if (!response) return BareReply(500, kMessageInternal, response.error());
  return Envelope(200, kMessageSuccess, *response).Put();
}

// Gives the time in UTC, so 09:00 at offset +09:00 becomes 00:00. `which` names the bound in the
// error, as in "invalid from," followed by the reason.
Result<Time> ParseChartTime(std::string_view text, std::string_view which) {
  Result<Time> time = ParseRfc3339(text);
  if (!time) return Error(fmt::format("invalid {},{}", which, time.error().Text()));
  return time->Utc();
}

http::Response QuerySensorData(SensorApi& api, http::Request& request) {
  if (std::optional<http::Response> forwarded = api.service.ForwardToMainCoordinator(request)) {
    return *forwarded;
  }
  const Gated caller = api.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  Result<SensorDataQueryRequest> query = BindJson<SensorDataQueryRequest>(request);
  if (query) {
    // The error of a failed validation replaces the query, so one check below answers both
    // unreadable and invalid requests.
    if (Status valid = query->Validate(); !valid) query = valid.error();
  }
  if (!query) return Envelope::Failure(400, kMessageBadRequest, query.error()).LogPutDirect();
  if (!caller.user->MayReadHub(query->hub_id)) return Envelope::Forbidden().LogPut();

  const Result<HubLabels> labels = LoadHubLabels(api.service.store.Primary(), query->hub_id);
  if (!labels) return BareReply(500, kMessageDatabase, labels.error());
  // Validate has seen the type as the caller wrote it; QueryChart gets it in upper case.
  query->chart_type = AsciiUpper(query->chart_type);

  ChartRange range;
  // A dynamic time wins: `from` and `to` are then not even parsed. Its range is reckoned from the
  // coordinator's local time and turned into UTC, like the bounds given as text.
  if (!query->dynamic_time.empty()) {
    const auto [from, to] = DynamicRange(query->dynamic_time, Time::Now().Local());
    range = {.from = from.Utc(), .to = to.Utc()};
  } else {
    // Each tuple holds a text, its name for the error and the place for the result. With both
    // texts bad, only "from" is reported, as the loop returns at the first failure.
    for (const auto& [text, which, target] :
         {std::tuple{&query->from, "from", &range.from}, std::tuple{&query->to, "to", &range.to}}) {
      Result<Time> parsed = ParseChartTime(*text, which);
      if (!parsed) {
        ServiceLog()->Println({parsed.error().Text()});
        return Envelope::Failure(400, parsed.error().Text()).PutDirect();
      }
      *target = *parsed;
    }
  }

  Result<SensorChart> chart =
      QueryChart(api.service.store.Sensor(), *labels, *query, range, caller.user->language);
  if (!chart) return BareReply(500, kMessageDatabase, chart.error());
  const Result<Value> areas = chart->Tree();
  if (!areas) return BareReply(500, kMessageInternal, areas.error());
  // Everything but the points is built here, before streaming starts, so a failure up to this step
  // can still be answered with a plain 500 reply.
  Result<std::string> text = Envelope(200, kMessageSuccess, *areas)
                                 .Set("dataCount", Value(chart->Count()))
                                 .Set("actualCount", Value(chart->Count()))
                                 .Text();
  if (!text) return BareReply(500, kMessageInternal, text.error());
  // The points of a long series are read from the store as they are sent, never held whole.
  http::Response response = http::StreamResponse(
      kChartType,
      [chart = std::move(*chart), text = std::move(*text)](http::BodyWriter& body) -> Status {
        const Status written = chart.Write(text, body);
        if (!written) ServiceLog()->Println({kMessageDatabase, ", ", written.error().Text()});
        return written;
      });
  // The reply carries only the general message; the writer has already logged the error itself.
  response.on_failure = [](const Error&) { return Envelope(500, kMessageDatabase).PutDirect(); };
  return response;
}

}  // namespace

// The handlers keep a reference to `sensors`, which must therefore outlive the router.
void AddSensorRoutes(http::Router& api, SensorApi& sensors) {
  // Readings are stored row by row as they come.
  http::Router ingest = api.WithBodyLimit(kMaxUploadBody);
  // Both push routes are added to `ingest`, for its larger or smaller body bound of
  // kMaxUploadBody; the routes below are added to `api` and keep its own.
  ingest.Post("/insertSensorData", [&sensors](http::Request& request) -> Result<http::Response> {
    return Ingest(sensors, request, false);
  });
  ingest.Post("/upsertSensorData", [&sensors](http::Request& request) -> Result<http::Response> {
    return Ingest(sensors, request, true);
  });
  // The options of the listing come as JSON in the request body, although the method is GET.
  api.Get("/listSensorData", [&sensors](http::Request& request) -> Result<http::Response> {
    return List(sensors, request);
  });
  api.Post("/upsertSensorLabels", [&sensors](http::Request& request) -> Result<http::Response> {
    return UploadLabels(sensors, request);
  });
  api.Post("/getHubAreaLayer", [&sensors](http::Request& request) -> Result<http::Response> {
    return GetAreaLayers(sensors, request);
  });
  api.Post("/querySensorData", [&sensors](http::Request& request) -> Result<http::Response> {
    return QuerySensorData(sensors, request);
  });
}

}  // namespace velmor::admin
