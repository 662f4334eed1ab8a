#include "services/control/readings/paging.h"

namespace velmor::control {
namespace {

Result<std::string> LocatorOfFirst(const RecordRepository& repository, const RecordQuery& query) {
  const std::vector<Record> found = TRY(repository(query));
  return found.empty() ? "" : FormatRfc3339Nano(found.front().time.Utc());
}

Result<Neighbours> FindNeighbours(const RecordRepository& repository, RecordQuery query,
                                  Direction direction, const Record& edge) {
  query.direction = direction;
  query.limit = 1;
  query.inclusive = false;
  query.time = edge.time;
  Neighbours neighbours;
  neighbours.row = TRY(LocatorOfFirst(repository, query));
  if (neighbours.row.empty()) return neighbours;

  const Time day = edge.time.Utc().StartOfDay();
  query.inclusive = true;
  query.time = query.ForRecordsInEarlierTime() ? day - Duration(1) : day.AddDays(1);
  neighbours.day = TRY(LocatorOfFirst(repository, query));
  return neighbours;
}

}  // namespace

std::vector<std::string> MatchListOf(std::string id) {
  if (id.empty()) return {};
  return {std::move(id)};
}

Result<RecordPage> QueryDataRecords(const RecordRepository& repository, const RecordQuery& query) {
  RecordPage page;
  page.records = TRY(repository(query));
  if (page.records.empty()) return page;

  page.previous =
      TRY(FindNeighbours(repository, query, Direction::kPrevious, page.records.front()));
  page.next = TRY(FindNeighbours(repository, query, Direction::kNext, page.records.back()));
  return page;
}

Result<Time> LocateRow(std::string_view locator) {
  Result<Time> time = ParseRfc3339(locator);
  if (!time) return Error("invalid locator");
  return time;
}

}  // namespace velmor::control
