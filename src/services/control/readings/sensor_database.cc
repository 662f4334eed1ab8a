/*
 * Reads and deletes stored readings through a reader that is opened once, kept under a mutex and
 * copied out to each call. A read takes its own connection from that reader, lets a RowFilter
 * build the SQL (or uses the fixed query for the latest rows), and turns rows into Records.
 * ExecQuery() and GetMostRecent() push records into a sink while the cursor is still open;
 * GetDataRecords() collects them first. ExecQuery() passes database errors on as they are, while
 * the other reads put theirs through WithoutDetails().
 */
#include "services/control/readings/sensor_database.h"

#include <algorithm>

#include "platform/log/log.h"
#include "platform/rest/replies.h"
#include "services/control/readings/row_filter.h"
#include "services/control/replies/errors.h"

namespace velmor::control {
namespace {

using Rows = std::vector<readings::Row>;

// The newest row of each binding, the last stored of those with the newest stamp, in the order of
// the bindings. The bindings are gone through by seeks into the index of binding and stamp, one for
// each binding and one for its newest row, so that the cost grows with the bindings and not with
// the rows: a grouping read every row of the store.
constexpr std::string_view kSelectMostRecent =
    "WITH RECURSIVE Bindings(Id) AS ("
    "SELECT min(VirtualDeviceId) FROM SensorData UNION ALL "
    "SELECT (SELECT min(VirtualDeviceId) FROM SensorData WHERE VirtualDeviceId>Bindings.Id) "
    "FROM Bindings WHERE Bindings.Id IS NOT NULL) "
    "SELECT Id,AreaId,LayerId,KindId,Timestamp,Data,DataType,DataId,VirtualDeviceId,"
    "PhysicalDeviceId FROM SensorData WHERE Id IN ("
    "SELECT (SELECT Id FROM SensorData WHERE VirtualDeviceId=Bindings.Id "
    "ORDER BY Timestamp DESC,Id DESC LIMIT 1) FROM Bindings WHERE Bindings.Id IS NOT NULL) "
    "ORDER BY VirtualDeviceId";

// Logs a failure with `step` in front of the cause, and returns the error that DatabaseError()
// words for clients. A success passes through untouched.
template <typename T>
Result<T> WithoutDetails(Result<T> result, std::string_view step) {
  if (result) return result;

  const Error shown = DatabaseError(result.error().Wrap("{}", step), "reading");
  LogInternalDetails(shown);
  return shown;
}

Result<std::vector<Record>> ToRecords(Rows rows) {
  std::vector<Record> records;
  for (readings::Row& row : rows) records.push_back(TRY(Record::From(std::move(row))));
  return records;
}

}  // namespace

// A failed open is only logged, so the object can be built before the file exists; GetReader()
// tries again on the next call.
SensorDatabase::SensorDatabase(std::string path) : path_(std::move(path)) {
  Result<readings::StoreReader> reader = readings::StoreReader::Open(path_);
  if (reader) {
    reader_ = std::move(*reader);
  } else {
    log::Warn("SensorDatabase path : {} err : {}", path_, reader.error());
    log::Warn("unable to connect to database: {}", reader.error());
  }
}

Result<NumberedPage> SensorDatabase::ExecQuery(const Context& context, const QueryRequest& request,
                                               const RecordSink& each) {
  const sqlite::Connection connection = TRY(Connect(context));
  // The trigger manager stores readings meanwhile: the count and the page are read in one
  // transaction, so that both see the same rows. It is rolled back as the connection goes back.
  TRY(connection.Execute("BEGIN"));
  RowFilter filter(request.matching);
  if (request.from) filter.AddTimeBound(">=", *request.from);
  if (request.to) filter.AddTimeBound("<=", *request.to);

  const Result<int64_t> counted = filter.Count(connection);
  if (!counted) log::Error("SensorDatabase: Select count data failed. {}", filter.Describe());
  const int64_t total = TRY(counted);
  // Without this return, the division below would report one page for an empty result: with a
  // count of 10, (0 - 1) / 10 is 0, and one is added.
  if (total == 0) return NumberedPage();

  // Numbered from 0. With a count of 10, 20 rows give 19 / 10 = 1 and so two pages, 21 rows give 2
  // and so three.
  const int64_t last_page = (total - 1) / request.count;
  NumberedPage page{.total_count = total, .total_pages = last_page + 1};
  const int64_t number = std::max<int64_t>(request.page, 0);
  // With 20 rows and a count of 10, page 3 is past the end and is answered unread with
  // current_page 2. Page 2 starts exactly at the end, so it passes, finds no rows and is still
  // marked as read. The test also keeps the offset below from overflowing, since number * count is
  // at most the total.
  if (number > total / request.count) {
    page.current_page = page.total_pages;
    return page;
  }

  const auto failed = [&filter](const Error& error) {
    log::Error("SensorDatabase: Select data failed. {}", filter.Describe());
    return error;
  };
  Result<sqlite::Cursor> rows =
      filter.Query(connection, /*newest_first=*/true, request.count, number * request.count);
  if (!rows) return failed(rows.error());
  while (true) {
    const Result<bool> next = rows->Next();
    if (!next) return failed(next.error());
    if (!*next) break;
    // The sink runs inside the open transaction, so a slow one prolongs it. Errors of the sink or
    // of parsing leave here without the log line of `failed`.
    TRY(each(TRY(Record::From(rows->Current().Get<readings::Row>()))));
  }
  // Only a page that starts exactly at the end is lowered here: page 2 of 20 rows by 10 becomes 1.
  page.current_page = std::min(number, last_page);
  page.is_read = true;
  return page;
}

Result<int64_t> SensorDatabase::GetRecordCount(const Context& context) {
  const sqlite::Connection connection = TRY(Connect(context));
  return WithoutDetails(RowFilter(Matching()).Count(connection), "query row count");
}

Result<int64_t> SensorDatabase::GetMostRecent(const Context& context, const RecordSink& each) {
  const sqlite::Connection connection = TRY(Connect(context));
  sqlite::Cursor rows =
      TRY(WithoutDetails(connection.Query(kSelectMostRecent), "query most recent records"));
  int64_t count = 0;
  while (TRY(WithoutDetails(rows.Next(), "query most recent records"))) {
    // Only parsing is wrapped, so the sink's own error keeps its words. A record is counted once
    // the sink has accepted it.
    TRY(each(TRY(WithoutDetails(Record::From(rows.Current().Get<readings::Row>()), "parse row"))));
    ++count;
  }
  return count;
}

Result<std::vector<Record>> SensorDatabase::GetDataRecords(const Context& context,
                                                           const RecordQuery& query) {
  const sqlite::Connection connection = TRY(Connect(context));
  const bool earlier = query.ForRecordsInEarlierTime();
  RowFilter filter(query.matching);
  if (query.time) {
    filter.AddTimeBound(fmt::format("{}{}", earlier ? "<" : ">", query.inclusive ? "=" : ""),
                        *query.time);
  }

  // The limit must keep the rows nearest to the given time, so rows are selected walking away from
  // it. With stamps 1 to 5, a limit of 2 and the bound "< 5", newest first yields 4, 3; oldest
  // first would yield 1, 2. For kPrevious the rows are then turned round, here to 3, 4.
  Rows rows = TRY(WithoutDetails(filter.Select(connection, earlier, query.limit), "query records"));
  if (query.direction == Direction::kPrevious) std::ranges::reverse(rows);
  return WithoutDetails(ToRecords(std::move(rows)), "parse row");
}

Status SensorDatabase::DeleteSensorReadingsByTimestamp(const Context& context,
                                                       std::string_view cutoff) {
  const readings::StoreReader reader = TRY(GetReader());
  TRY(reader.DeleteUpTo(context, cutoff));
  return {};
}

// The lock is held while opening, so concurrent first calls open the store once. Callers get a
// copy and work on it without the lock. A failure leaves `reader_` empty, which is what makes the
// next call try again.
Result<readings::StoreReader> SensorDatabase::GetReader() {
  const std::lock_guard lock(mutex_);
  if (reader_) return *reader_;

  Result<readings::StoreReader> reader = readings::StoreReader::Open(path_);
  if (!reader) {
    log::Error("SensorDatabase path : {} err : {}", path_, reader.error());
    // The type is spelled out because Logged() cannot deduce it from a plain Error.
    return Logged<readings::StoreReader>(
        Errorf("SensorDatabase: failed to init. error : {}", reader.error()));
  }
  reader_ = *reader;
  return reader;
}

Result<sqlite::Connection> SensorDatabase::Connect(const Context& context) {
  const readings::StoreReader reader = TRY(GetReader());
  return reader.GetDatabase().Connect(context);
}

}  // namespace velmor::control
