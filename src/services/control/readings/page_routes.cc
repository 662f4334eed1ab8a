#include "base/numbers.h"
#include "base/text.h"
#include "services/control/readings/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 10000;

constexpr std::string_view kLinkFirst = "first";
constexpr std::string_view kLinkLast = "last";
constexpr std::string_view kLinkNext = "next";
constexpr std::string_view kLinkPrevious = "prev";

struct Search {
  std::string go_to;  // A link of an earlier reply, or a time.
  std::string order;
  int64_t limit = 0;
  Matching matching;

  static constexpr auto kFields =
      Fields(Field("GoTo", &Search::go_to), Field("Order", &Search::order),
             Field("Limit", &Search::limit), Embed(&Search::matching));
};

struct Links {
  std::string first{kLinkFirst};
  std::string previous_day;
  std::string previous_page;
  std::string next_page;
  std::string next_day;
  std::string last{kLinkLast};

  static constexpr auto kFields =
      Fields(Field("First", &Links::first), Field("PrevDay", &Links::previous_day),
             Field("PrevPage", &Links::previous_page), Field("NextPage", &Links::next_page),
             Field("NextDay", &Links::next_day), Field("Last", &Links::last));
};

struct PageReply {
  std::vector<Record> rows;
  size_t count = 0;
  int64_t limit = 0;
  Links paging;

  static constexpr auto kFields =
      Fields(Field("Rows", &PageReply::rows), Field("Count", &PageReply::count),
             Field("Limit", &PageReply::limit), Field("Paging", &PageReply::paging));
};

Search SearchFromQuery(const net::Query& query) {
  return {.go_to = query.Get("goto"),
          .order = query.Get("order"),
          .limit = ParseLenientInt(query.Get("limit")).value_or(0),
          .matching = {.areas = MatchListOf(query.Get("area")),
                       .layers = MatchListOf(query.Get("layer")),
                       .virtual_devices = MatchListOf(query.Get("vdev")),
                       .data_kinds = MatchListOf(query.Get("datakind")),
                       .senders = MatchListOf(query.Get("sender"))}};
}

Result<RecordQuery> CreateQuery(const Search& search) {
  if (search.limit > kMaxLimit) return Errorf("max number of rows to return is {}", kMaxLimit);
  RecordQuery query{.newest_first = search.order != "asc",
                    .limit = search.limit > 0 ? search.limit : kDefaultLimit,
                    .matching = search.matching};

  const Halves link = Cut(search.go_to, ",");
  if (link.before == kLinkLast || link.before == kLinkPrevious) {
    query.direction = Direction::kPrevious;
  }
  if (link.before == kLinkNext || link.before == kLinkPrevious) {
    query.time = TRY(LocateRow(link.after));
  } else if (!search.go_to.empty() && link.before != kLinkFirst && link.before != kLinkLast) {
    query.time = TRY(ParseRfc3339(search.go_to));
  }
  return query;
}

std::string Link(std::string_view name, std::string_view locator) {
  return locator.empty() ? "" : fmt::format("{},{}", name, locator);
}

Result<http::Response> Answer(const Context& context, SensorDatabase& database,
                              const Search& search) {
  const Result<RecordQuery> query = CreateQuery(search);
  if (!query) return http::WithStatus(http::kBadRequest, query.error());

  const auto repository = [&](const RecordQuery& step) {
    return database.GetDataRecords(context, step);
  };
  RecordPage page = TRY(QueryDataRecords(repository, *query), "extract data rows");

  const size_t count = page.records.size();
  return JsonReply(PageReply{.rows = std::move(page.records),
                             .count = count,
                             .limit = query->limit,
                             .paging = {.previous_day = Link(kLinkPrevious, page.previous.day),
                                        .previous_page = Link(kLinkPrevious, page.previous.row),
                                        .next_page = Link(kLinkNext, page.next.row),
                                        .next_day = Link(kLinkNext, page.next.day)}});
}

}  // namespace

void AddReadingPageRoutes(const http::Router& api, SensorDatabase& database) {
  http::Router routes = api.Group("/view/data");

  routes.Get("", [&database](http::Request& request) {
    return Answer(request.GetContext(), database, SearchFromQuery(request.GetQuery()));
  });

  routes.Post("/search", [&database](http::Request& request) -> Result<http::Response> {
    const Search search = TRY(DecodeBody<Search>(request, kFirstValue));
    return Answer(request.GetContext(), database, search);
  });
}

}  // namespace velmor::control
