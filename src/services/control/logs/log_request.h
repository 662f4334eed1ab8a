// Which entries of a day's log file a client wants, and the reading that picks them.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/pattern.h"
#include "net/query.h"
#include "platform/log/entry.h"
#include "services/control/logs/log_line.h"

namespace velmor::control {

struct LogRequest {
  // Fails with "Query [<key>] parse error. Error : ...".
  static Result<LogRequest> FromQuery(std::string_view log_name, const net::Query& query);

  // The name of the day's file. It is made of the client's texts, so it may be no plain name.
  std::string FileName() const;

  std::string log_name;
  std::string date;
  std::string action_name;
  std::string request_id;

  int64_t size = 0;  // The most entries to give.
  int64_t next = 0;  // The number of the first entry to give, in either order; 0 for none.
  bool descending = false;

  log::Level level = log::Level::kInfo;
  std::optional<Time> from;  // Both are included, and comparable with LogLine::time.
  std::optional<Time> to;
  std::optional<Pattern> query;
};

using LogLineVisitor = std::function<Status(LogLine entry)>;

// Hands `visit` the entries that the request picks, in the order asked for, up to the first
// failure. Reads no further into `file` than the request's bounds need. A line is cut after its
// first 65,507 bytes, and so is an entry with the lines that continue it. Ascending, an entry is
// given as soon as it is whole; descending, the entries are held until the end, and fail with
// kErrTooLarge past a few megabytes.
Status ReadLogLines(const Context& context, Reader& file, const LogRequest& request,
                    const LogLineVisitor& visit);

}  // namespace velmor::control
