// The control manager's access to the reading store, which belongs to the trigger manager: it reads
// and deletes rows, and neither makes the file nor changes its schema.

#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/readings/store_reader.h"
#include "services/control/readings/paging.h"

namespace velmor::control {

// Asks for one of the pages of `count` matching readings, newest first. Both times are included.
struct QueryRequest {
  Matching matching;
  std::optional<Time> from;
  std::optional<Time> to;
  int64_t page = 0;   // From 0; a negative one is the first.
  int64_t count = 1;  // At least 1.
};

// The figures of a page, whose records go elsewhere.
struct NumberedPage {
  int64_t total_count = 0;
  int64_t total_pages = 0;
  int64_t current_page = 0;  // `total_pages` for a page past the end.
  // Whether its rows were asked for. Clients see a page whose rows were asked for and that has
  // none, which begins exactly at the end, as null, and others without rows as [].
  bool is_read = false;
};

// Takes one record after another; a failure ends the read with it.
using RecordSink = std::function<Status(Record record)>;

// All methods may be called from any thread. While the file is missing each of them fails, and the
// next tries to open it again. One row that does not parse fails the whole of a read.
class SensorDatabase {
 public:
  explicit SensorDatabase(std::string path);

  // Hands the page's records to `each` as they are read, so that a page of any size is never held
  // whole, and gives the page's figures.
  Result<NumberedPage> ExecQuery(const Context& context, const QueryRequest& request,
                                 const RecordSink& each);

  // These three log what went wrong, and tell only of an "internal database error".
  Result<int64_t> GetRecordCount(const Context& context);
  // Hands `each` the latest record of each virtual device as it is read, as ExecQuery() does, and
  // gives their number. A failure of `each` is passed on as it is.
  Result<int64_t> GetMostRecent(const Context& context, const RecordSink& each);
  Result<std::vector<Record>> GetDataRecords(const Context& context, const RecordQuery& query);

  // Deletes the readings whose time stamp, as a text, sorts at or before `cutoff`. New readings can
  // be stored meanwhile.
  Status DeleteSensorReadingsByTimestamp(const Context& context, std::string_view cutoff);

 private:
  Result<readings::StoreReader> GetReader();
  Result<sqlite::Connection> Connect(const Context& context);

  const std::string path_;
  std::mutex mutex_;
  std::optional<readings::StoreReader> reader_;
};

}  // namespace velmor::control
