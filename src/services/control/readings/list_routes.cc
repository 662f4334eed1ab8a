#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "services/control/readings/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

constexpr int64_t kDefaultCount = 100;
constexpr std::string_view kLayoutUtcTime = "2006-01-02T15:04:05Z";

// A record under the names that these routes give its members.
struct ListedReading : Record {
  static constexpr auto kFields =
      Fields(Field("VirtualDeviceId", &Record::virtual_device_id), Field("DateTime", &Record::time),
             Field("Data", &Record::data), Field("DataKind", &Record::kind_id),
             Field("DataId", &Record::data_id), Field("DataType", &Record::data_type),
             Field("SenderId", &Record::device_id), Field("LayerId", &Record::layer_id),
             Field("AreaId", &Record::area_id));
};

// Failures have this form too.
struct DataResponse {
  std::optional<std::vector<ListedReading>> result;
  std::string message;
  size_t count = 0;
  int64_t index = 0;
  int64_t total_data_count = 0;
  int64_t total_pages = 0;

  static constexpr auto kFields =
      Fields(Field("Result", &DataResponse::result), Field("Message", &DataResponse::message),
             Field("Count", &DataResponse::count), Field("Index", &DataResponse::index),
             Field("TotalDataCount", &DataResponse::total_data_count),
             Field("TotalPages", &DataResponse::total_pages));
};

http::Response FailureReply(const Error& error) {
  return JsonReply(DataResponse{.result = std::vector<ListedReading>(), .message = error.Text()},
                   StatusFor(error));
}

http::Response PageReply(NumberedPage page) {
  DataResponse response{.message = "Success",
                        .index = page.current_page,
                        .total_data_count = page.total_count,
                        .total_pages = page.total_pages};
  if (page.records) {
    response.count = page.records->size();
    response.result.emplace();
    for (Record& record : *page.records) {
      record.time = record.time.Utc();
      response.result->push_back({std::move(record)});
    }
  }
  return JsonReply(response);
}

Result<int64_t> NumberParameter(const net::Query& query, std::string_view key, int64_t fallback,
                                int64_t lowest = std::numeric_limits<int64_t>::min()) {
  const std::string text = query.Get(key);
  if (text.empty()) return fallback;
  return TRY(ParseSigned(text, lowest, std::numeric_limits<int64_t>::max()),
             "Query [{}] parse error. Error ", key);
}

Result<std::optional<Time>> TimeParameter(const net::Query& query, std::string_view name) {
  const std::string text = query.Get(AsciiLower(name));
  if (text.empty()) return std::nullopt;

  const Result<Time> time = ParseTime(kLayoutUtcTime, text);
  if (time) return std::optional(*time);
  log::Error("Parse format date({}) error. {}\n", name, text);
  return Error(kErrParseRequest, time.error().Text());
}

// Only the most specific identifier that is given filters.
Matching MatchingParameters(const net::Query& query) {
  Matching matching{.virtual_devices = MatchListOf(query.Get("virtualdeviceid"))};
  if (!matching.virtual_devices.empty()) return matching;

  matching.layers = MatchListOf(query.Get("layerid"));
  if (matching.layers.empty()) matching.areas = MatchListOf(query.Get("areaid"));
  return matching;
}

Result<NumberedPage> SearchData(const Context& context, SensorDatabase& database,
                                const net::Query& query, int64_t count, int64_t page) {
  QueryRequest request{.matching = MatchingParameters(query), .page = page, .count = count};
  request.to = TRY(TimeParameter(query, "To"));
  request.from = TRY(TimeParameter(query, "From"));
  return database.ExecQuery(context, request);
}

http::Response GetRecords(http::Request& request, SensorDatabase& database) {
  const net::Query query = request.GetQuery();
  const Result<int64_t> count = NumberParameter(query, "count", kDefaultCount, 1);
  if (!count) return JsonReply(count.error().Text(), http::kBadRequest);
  const Result<int64_t> number = NumberParameter(query, "page", 0);
  if (!number) return JsonReply(number.error().Text(), http::kBadRequest);

  Result<NumberedPage> page = SearchData(request.GetContext(), database, query, *count, *number);
  if (!page) {
    log::Error("GetReadingData. ERR : {}", page.error());
    return FailureReply(page.error());
  }

  http::Response reply = PageReply(std::move(*page));
  log::Debug("GetReadingData : {}", reply.body);
  return reply;
}

http::Response GetMostRecent(http::Request& request, SensorDatabase& database) {
  Result<std::vector<Record>> latest = database.GetMostRecent(request.GetContext());
  if (!latest) return FailureReply(latest.error());

  NumberedPage page{.records = std::nullopt, .total_count = std::ssize(*latest), .total_pages = 1};
  if (!latest->empty()) page.records = std::move(*latest);
  return PageReply(std::move(page));
}

}  // namespace

void AddReadingListRoutes(const http::Router& api, SensorDatabase& database) {
  http::Router routes = api;
  routes.Get("/view/records",
             [&database](http::Request& request) { return GetRecords(request, database); });
  routes.Get("/summary/readings",
             [&database](http::Request& request) { return GetMostRecent(request, database); });
}

}  // namespace velmor::control
