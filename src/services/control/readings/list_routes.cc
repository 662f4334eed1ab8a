#include "base/io.h"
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

// Writes a page as one DataResponse, each record as it comes, so that a page of any size is never
// held whole.
class PageWriter {
 public:
  explicit PageWriter(Writer& out) : out_(out) {}

  Status Add(Record record) {
    record.time = record.time.Utc();
    TRY(out_.Write(count_ == 0 ? R"({"Result":[)" : ","));
    ++count_;
    return out_.Write(TRY(json::Encode(ListedReading{std::move(record)})));
  }

  // The members after "Result", as the record's field table writes them.
  Status Finish(const NumberedPage& page) {
    const DataResponse figures{.message = "Success",
                               .count = count_,
                               .index = page.current_page,
                               .total_data_count = page.total_count,
                               .total_pages = page.total_pages};
    const std::string encoded = TRY(json::Encode(figures));
    constexpr std::string_view kNoResult = R"({"Result":null)";
    const std::string_view no_records = page.is_read ? R"({"Result":null)" : R"({"Result":[])";
    TRY(out_.Write(count_ == 0 ? no_records : "]"));
    return out_.Write(std::string_view(encoded).substr(kNoResult.size()));
  }

 private:
  Writer& out_;
  size_t count_ = 0;
};

// A page whose first 64 kB are held back, so that a failure before then is answered whole.
constexpr size_t kHeldBack = 64 * 1024;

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

Result<QueryRequest> SearchRequest(const net::Query& query, int64_t count, int64_t page) {
  QueryRequest request{.matching = MatchingParameters(query), .page = page, .count = count};
  request.to = TRY(TimeParameter(query, "To"));
  request.from = TRY(TimeParameter(query, "From"));
  return request;
}

http::Response GetRecords(http::Request& request, SensorDatabase& database) {
  const net::Query query = request.GetQuery();
  const Result<int64_t> count = NumberParameter(query, "count", kDefaultCount, 1);
  if (!count) return JsonReply(count.error().Text(), http::kBadRequest);
  const Result<int64_t> number = NumberParameter(query, "page", 0);
  if (!number) return JsonReply(number.error().Text(), http::kBadRequest);
  const Result<QueryRequest> search = SearchRequest(query, *count, *number);
  if (!search) {
    log::Error("GetReadingData. ERR : {}", search.error());
    return FailureReply(search.error());
  }

  // A count may ask for every reading of the store in one page: the page is sent as it is read.
  http::Response reply = http::StreamResponse(
      kJsonContentType, [&request, &database, search = *search](http::BodyWriter& body) -> Status {
        HoldingWriter held(body, kHeldBack);
        PageWriter page(held);
        Result<NumberedPage> figures = database.ExecQuery(
            request.GetContext(), search, [&page](Record record) { return page.Add(record); });
        Status written = figures ? page.Finish(*figures) : Status(figures.error());
        if (written) written = held.Finish();
        if (!written) {
          log::Error("GetReadingData. ERR : {}", written.error());
          return written;
        }
        log::Debug("GetReadingData : page {} of {}, {} readings in all", figures->current_page,
                   figures->total_pages, figures->total_count);
        return written;
      });
  reply.on_failure = FailureReply;
  return reply;
}

// There is a reading for each virtual device, and each may be megabytes: they are sent as they are
// read, as a page is.
http::Response GetMostRecent(http::Request& request, SensorDatabase& database) {
  http::Response reply = http::StreamResponse(
      kJsonContentType, [&request, &database](http::BodyWriter& body) -> Status {
        HoldingWriter held(body, kHeldBack);
        PageWriter page(held);
        const int64_t count = TRY(database.GetMostRecent(
            request.GetContext(), [&page](Record record) { return page.Add(std::move(record)); }));
        TRY(page.Finish({.total_count = count, .total_pages = 1, .is_read = true}));
        return held.Finish();
      });
  reply.on_failure = FailureReply;
  return reply;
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
