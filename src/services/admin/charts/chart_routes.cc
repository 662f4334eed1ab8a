#include "services/admin/charts/chart_routes.h"

#include <map>
#include <optional>
#include <set>

#include "base/text.h"
#include "base/uuid.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"
#include "services/admin/sensors/date_ranges.h"
#include "services/admin/store/identity.h"
#include "services/admin/store/managed_hubs.h"
#include "services/admin/store/model.h"
#include "services/admin/store/sensor_data.h"
#include "services/admin/users/user_store.h"
#include "value/json_stream.h"

namespace velmor::admin {
namespace {

// A chart as the API exchanges it; the names are only answered.
struct SensorChartForApi {
  std::string uuid;
  uint64_t order = 0;
  std::string title;
  std::string desc;
  std::string chart_type;
  std::string hub_id;
  std::string area_id;
  std::string layer_id;
  std::string kind_id;
  std::optional<std::vector<std::string>> device_ids;
  std::string from;
  std::string to;
  std::string time_unit;
  bool pin = false;
  std::string dynamic_time;
  std::string history_data_type;
  int64_t history_data_number = 0;
  std::string hub_name;
  std::string area_name;
  std::string layer_name;
  std::string kind_name;

  using C = SensorChartForApi;
  static constexpr auto kFields = Fields(
      Field("uuid", &C::uuid), Field("order", &C::order), Field("title", &C::title),
      Field("desc", &C::desc), Field("chartType", &C::chart_type), Field("hubId", &C::hub_id),
      Field("areaId", &C::area_id), Field("layerId", &C::layer_id), Field("kindId", &C::kind_id),
      Field("deviceIds", &C::device_ids), Field("from", &C::from), Field("to", &C::to),
      Field("timeUnit", &C::time_unit), Field("pin", &C::pin),
      Field("dynamicTime", &C::dynamic_time), Field("historyDataType", &C::history_data_type),
      Field("historyDataNumber", &C::history_data_number), Field("hubName", &C::hub_name),
      Field("areaName", &C::area_name), Field("layerName", &C::layer_name),
      Field("kindName", &C::kind_name));
};

struct UuidRequest {
  std::string uuid;
  static constexpr auto kFields = Fields(Field("uuid", &UuidRequest::uuid));
};

// The parsed "from" and "to"; the zero time for an empty text.
struct ChartTimes {
  Time from;
  Time to;
};

using IdNameDict = std::map<std::string, std::string, std::less<>>;

// What one chart may hold. Every signed-in user may store charts, hub accounts too, and the list
// holds every user's.
constexpr size_t kLongestText = 4096;  // A title or description.
constexpr size_t kLongestId = 512;     // An identifier, or a word of the chart's settings.
constexpr size_t kMostDevices = 256;

constexpr std::string_view kDynamicTimes[] = {
    "today",         "yesterday",   "thisWeek",   "previousWeek", "thisMonth",
    "previousMonth", "thisYear",    "last1Hour",  "last24Hours",  "last7Days",
    "last30Days",    "last3Months", "last6Months"};

http::Response Refuse(int code, std::string_view message, const Detail& cause = {}) {
  return Envelope::Failure(code, message).Log(cause).Put();
}

std::string ChartTime(const Time& time) {
  return time.IsZero() ? "0001-01-01T00:00:00Z" : FormatRfc3339(time);
}

std::string Named(const IdNameDict& names, const std::string& id) {
  const auto found = names.find(id);
  return found == names.end() ? std::string() : found->second;
}

SensorChartForApi MakeSensorChartForApi(const UserSensorChart& chart, const IdNameDict& names) {
  SensorChartForApi api{.uuid = chart.uuid,
                        .order = static_cast<uint64_t>(chart.order),
                        .title = chart.title,
                        .desc = chart.desc,
                        .chart_type = chart.chart_type,
                        .hub_id = chart.hub_id,
                        .area_id = chart.area_id,
                        .layer_id = chart.layer_id,
                        .kind_id = chart.kind_id,
                        .from = ChartTime(chart.from),
                        .to = ChartTime(chart.to),
                        .time_unit = chart.time_unit,
                        .pin = chart.pin,
                        .dynamic_time = chart.dynamic_time,
                        .history_data_type = chart.history_data_type,
                        .history_data_number = chart.history_data_number,
                        .hub_name = Named(names, chart.hub_id),
                        .area_name = Named(names, chart.area_id),
                        .layer_name = Named(names, chart.layer_id),
                        .kind_name = Named(names, chart.kind_id)};
  if (!chart.device_ids.empty()) api.device_ids = chart.GetDeviceIDs();
  if (std::find(std::begin(kDynamicTimes), std::end(kDynamicTimes), chart.dynamic_time) !=
      std::end(kDynamicTimes)) {
    const Time now = Time::Now().Local();
    // The window's ends print without their fraction.
    const auto [from, to] = DynamicRange(chart.dynamic_time, now);
    api.from = ChartTime(from);
    api.to = ChartTime(to);
  }
  return api;
}

// Every field but the names and the creator.
void SetChart(UserSensorChart& chart, const SensorChartForApi& api, const ChartTimes& times) {
  chart.order = static_cast<int64_t>(api.order);
  chart.title = api.title;
  chart.desc = api.desc;
  chart.chart_type = api.chart_type;
  chart.hub_id = api.hub_id;
  chart.area_id = api.area_id;
  chart.layer_id = api.layer_id;
  chart.kind_id = api.kind_id;
  chart.SetDeviceIDs(api.device_ids.value_or(std::vector<std::string>()));
  chart.from = times.from;
  chart.to = times.to;
  chart.time_unit = api.time_unit;
  chart.pin = api.pin;
  chart.dynamic_time = api.dynamic_time;
  chart.history_data_type = api.history_data_type;
  chart.history_data_number = api.history_data_number;
}

// The times of a chart, or the refusal of one that does not parse or whose devices could not be
// read back apart.
std::optional<http::Response> Validate(const SensorChartForApi& api, ChartTimes& times) {
  if (api.device_ids && (api.device_ids->size() > kMostDevices ||
                         std::ranges::any_of(*api.device_ids, [](const std::string& id) {
                           return id.size() > kLongestId || Contains(id, kDeviceIdSeparator);
                         }))) {
    return Refuse(400, "invalid 'deviceIds'");
  }
  for (const auto& [text, name, longest] : {
           std::tuple{&api.title, "title", kLongestText},
           std::tuple{&api.desc, "desc", kLongestText},
           std::tuple{&api.chart_type, "chartType", kLongestId},
           std::tuple{&api.hub_id, "hubId", kLongestId},
           std::tuple{&api.area_id, "areaId", kLongestId},
           std::tuple{&api.layer_id, "layerId", kLongestId},
           std::tuple{&api.kind_id, "kindId", kLongestId},
           std::tuple{&api.time_unit, "timeUnit", kLongestId},
           std::tuple{&api.dynamic_time, "dynamicTime", kLongestId},
           std::tuple{&api.history_data_type, "historyDataType", kLongestId},
       }) {
    if (text->size() > longest) {
      return Refuse(400, fmt::format("invalid '{}', longer than {} bytes", name, longest));
    }
  }
  for (const auto& [text, time, name] :
       {std::tuple{&api.from, &times.from, "from"}, std::tuple{&api.to, &times.to, "to"}}) {
    if (text->empty()) continue;
    Result<Time> parsed = ParseRfc3339(*text);
    if (!parsed) {
      return Refuse(
          400, Envelope::Failure(400, fmt::format("invalid '{}'", name), parsed.error()).Message());
    }
    *time = *parsed;
  }
  return std::nullopt;
}

// The names of a chart's hub, area, layer and kind, as its hub's labels give them, and none for a
// reader who may not read that hub's.
Result<IdNameDict> MakeIdNameDict(const Executor& database, const UserSensorChart& chart,
                                  const User& reader) {
  IdNameDict names;
  if (!reader.MayReadHub(chart.hub_id)) return names;
  const std::optional<Vss> hub = TRY(FindVssByHubId(database, chart.hub_id, "1 = 1"));
  if (hub) names[chart.hub_id] = hub->name;
  std::map<std::string, std::string, std::less<>> classified;
  std::vector<std::string> ids;
  for (const auto& [id, kind] :
       {std::pair{&chart.area_id, "AreaId"}, std::pair{&chart.layer_id, "LayerId"},
        std::pair{&chart.kind_id, "KindId"}}) {
    if (classified.emplace(*id, kind).second) ids.push_back(*id);
  }
  for (const std::string& id : ids) {
    // Areas and layers are the hub's own; a kind's label may also be the one that all hubs share.
    const bool kind = classified[id] == "KindId";
    using LabelRow = std::tuple<std::string, std::string>;
    const auto rows = TRY(database.All<LabelRow>(
        // The hub's labels are found as the hub is, whatever the letter case of its identifier.
        fmt::format("SELECT label, id_name FROM {} WHERE id = ? AND ({}{}) ORDER BY {}",
                    kSensorDataLabelTable, IdentityCondition("hub_id"),
                    kind ? " OR hub_id = ''" : "",
                    database.Dialect().InsertionOrder(kSensorDataLabelTable)),
        id, chart.hub_id));
    for (const auto& [label, id_name] : rows) {
      // A kind also carries its data type under the same identifier.
      if (kind && id_name != "KindId") continue;
      names[id] = label;
    }
  }
  return names;
}

std::string SelectCharts(const Executor& database, std::string_view condition) {
  return fmt::format("SELECT {} FROM {}{} ORDER BY {}", ColumnList<UserSensorChart>(),
                     kUserSensorChartTable, condition,
                     database.Dialect().InsertionOrder(kUserSensorChartTable));
}

Result<std::vector<UserSensorChart>> ChartsWithUuid(const Executor& database,
                                                    const std::string& uuid) {
  return database.All<UserSensorChart>(SelectCharts(database, " WHERE uuid = ?"), uuid);
}

// The reader's hubs are those of the stored user; one that is gone reads no hub's labels.
Result<User> Reader(const Executor& database, const SignedInUser& caller) {
  std::optional<User> reader = TRY(FindUserById(database, caller.user_id));
  if (reader) return std::move(*reader);
  User nobody;
  nobody.role = std::string(kRoleMqtt);
  return nobody;
}

http::Response Answer(const Executor& database, const std::vector<UserSensorChart>& charts,
                      const SignedInUser& caller) {
  Result<User> reader = Reader(database, caller);
  if (!reader) return Refuse(500, kMessageDatabase, reader.error());
  std::vector<SensorChartForApi> answered;
  for (const UserSensorChart& chart : charts) {
    Result<IdNameDict> names = MakeIdNameDict(database, chart, *reader);
    if (!names) return Refuse(500, kMessageDatabase, names.error());
    answered.push_back(MakeSensorChartForApi(chart, *names));
  }
  return SuccessReply(answered);
}

// Every chart, each read, named and written in turn, so that only the chart at hand is held
// however many there are. A failure before the first is answered 500 "database access error";
// one after it ends the reply short.
http::Response Index(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  const Database database = service.store.Primary();
  Result<std::vector<std::string>> uuids = database.All<std::string>(
      fmt::format("SELECT uuid FROM {} ORDER BY {}", kUserSensorChartTable,
                  database.Dialect().InsertionOrder(kUserSensorChartTable)));
  if (!uuids) return Refuse(500, kMessageDatabase, uuids.error());
  Result<User> reader = Reader(database, *caller.user);
  if (!reader) return Refuse(500, kMessageDatabase, reader.error());
  Result<std::string> envelope = Envelope(200, kMessageSuccess, Value(List())).Text();
  // "response" is the last of the envelope's sorted keys: its list is written in place of "[]".
  if (!envelope || !envelope->ends_with("[]}")) {
    return Envelope::Failure(500, kMessageInternal).Put();
  }
  envelope->resize(envelope->size() - 3);

  return http::StreamResponse(
      "application/json; charset=utf-8",
      [database, uuids = std::move(*uuids), reader = std::move(*reader),
       envelope = std::move(*envelope)](http::BodyWriter& out) -> Status {
        TRY(out.Write(envelope));
        json::ArrayWriter list(out);
        for (const std::string& uuid : uuids) {
          // A chart deleted meanwhile is left out.
          for (const UserSensorChart& chart : TRY(ChartsWithUuid(database, uuid))) {
            const IdNameDict names = TRY(MakeIdNameDict(database, chart, reader));
            TRY(list.Add(TRY(json::Encode(MakeSensorChartForApi(chart, names)))));
          }
        }
        TRY(list.Close());
        return out.Write("}");
      });
}

// The body {"uuid"}; `tell` puts the decoder's error in the refusal.
std::optional<UuidRequest> BindUuid(http::Request& request, bool tell,
                                    std::optional<http::Response>& refusal) {
  Result<UuidRequest> body = DecodeJsonBody<UuidRequest>(request);
  if (!body) {
    refusal = tell ? Envelope::Failure(400, kMessageBadRequest, body.error()).LogPut()
                   : Refuse(400, kMessageBadRequest, body.error());
    return std::nullopt;
  }
  if (body->uuid.empty()) {
    refusal =
        tell ? Envelope::Failure(400, fmt::format("{}, uuid missing", kMessageBadRequest)).LogPut()
             : Refuse(400, kMessageBadRequest, std::string("uuid missing"));
    return std::nullopt;
  }
  return std::move(*body);
}

http::Response Get(http::Request& request, ServiceContext& service, bool duplicate) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  std::optional<http::Response> refusal;
  const std::optional<UuidRequest> body = BindUuid(request, !duplicate, refusal);
  if (!body) return std::move(*refusal);
  const Database database = service.store.Primary();
  Result<std::vector<UserSensorChart>> found = ChartsWithUuid(database, body->uuid);
  if (!found) return Refuse(500, kMessageDatabase, found.error());
  if (found->empty()) return Refuse(404, kMessageNotFound);
  UserSensorChart chart = found->front();
  if (duplicate) {
    chart.uuid = Uuid::Random().ToString();
    if (const Result<Changes> created = Insert(database, kUserSensorChartTable, chart); !created) {
      return Refuse(500, kMessageDatabase, created.error());
    }
  }
  return Answer(database, {chart}, *caller.user);
}

http::Response Create(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<SensorChartForApi> body = BindJson<SensorChartForApi>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest, body.error()).LogPut();
  // The one refusal that has never been logged.
  if (!body->uuid.empty()) return Envelope::Failure(400, "uuid must be empty").Put();
  ChartTimes times;
  if (std::optional<http::Response> refusal = Validate(*body, times)) return std::move(*refusal);
  UserSensorChart chart{.uuid = Uuid::Random().ToString(), .username = caller.user->username};
  SetChart(chart, *body, times);
  if (const Result<Changes> created = Insert(service.store.Primary(), kUserSensorChartTable, chart);
      !created) {
    return Refuse(500, kMessageDatabase, created.error());
  }
  body->uuid = chart.uuid;
  return SuccessReply(std::vector<SensorChartForApi>{*body});
}

http::Response Update(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<SensorChartForApi> body = BindJson<SensorChartForApi>(request);
  if (!body) return Refuse(400, kMessageBadRequest, body.error());
  if (body->uuid.empty()) return Refuse(400, "uuid missing");
  ChartTimes times;
  if (std::optional<http::Response> refusal = Validate(*body, times)) return std::move(*refusal);
  const Database database = service.store.Primary();
  Result<std::vector<UserSensorChart>> found = ChartsWithUuid(database, body->uuid);
  if (!found) return Refuse(500, kMessageDatabase, found.error());
  if (found->empty()) return Refuse(404, kMessageNotFound);
  UserSensorChart chart = found->front();
  SetChart(chart, *body, times);
  if (const Status saved = SaveChart(database, chart); !saved) {
    // Deleted since it was read: the change is not there, and is not answered as done.
    if (saved.Is(kErrNotFound)) return Refuse(404, kMessageNotFound, saved.error());
    return Refuse(500, kMessageDatabase, saved.error());
  }
  return Answer(database, {chart}, *caller.user);
}

http::Response Delete(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  std::optional<http::Response> refusal;
  const std::optional<UuidRequest> body = BindUuid(request, false, refusal);
  if (!body) return std::move(*refusal);
  if (const Status deleted = DeleteChart(service.store.Primary(), body->uuid); !deleted) {
    return Refuse(deleted.error().Is(kErrNotFound) ? 404 : 500,
                  deleted.error().Is(kErrNotFound) ? kMessageNotFound : kMessageDatabase,
                  deleted.error());
  }
  return Index(request, service);
}

}  // namespace

void AddChartRoutes(http::Router& api, ServiceContext& service) {
  api.Get("/listSensorChart",
          [&service](http::Request& request) { return Index(request, service); });
  api.Post("/getSensorChart",
           [&service](http::Request& request) { return Get(request, service, false); });
  api.Post("/duplicateSensorChart",
           [&service](http::Request& request) { return Get(request, service, true); });
  api.Post("/createSensorChart",
           [&service](http::Request& request) { return Create(request, service); });
  api.Post("/updateSensorChart",
           [&service](http::Request& request) { return Update(request, service); });
  api.Post("/deleteSensorChart",
           [&service](http::Request& request) { return Delete(request, service); });
  AddKioskRoutes(api, service);
}

}  // namespace velmor::admin
