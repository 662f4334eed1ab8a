// The control manager's client of the logs manager, which collects the entries of every daemon.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "net/http/client/client.h"
#include "net/http/response.h"
#include "value/record.h"

namespace velmor::control {

// A calendar day, written "2024-05-01".
struct DateOnly {
  Status ReadFrom(const Input& input);
  void WriteTo(Output& output) const;

  Time midnight;
};

// One file of the logs manager.
struct LogInfo {
  std::string path;
  std::string logger;
  uint64_t approximate_size = 0;
  DateOnly day;
  // The logs manager numbers rollovers in 32 bits, and a busy day can pass 65535 of them.
  std::optional<uint32_t> rollover_number;

  static constexpr auto kFields = Fields(
      Field("path", &LogInfo::path), Field("logger", &LogInfo::logger),
      Field("approximateSizeInBytes", &LogInfo::approximate_size), Field("dayOfLog", &LogInfo::day),
      Field("rolloverNumber", &LogInfo::rollover_number).OmitEmpty());
};

// What the control manager uses of an entry in the logs manager's legacy form.
struct LogRow {
  int64_t line_number = 0;
  Time date;
  std::string category;
  std::string message;

  static constexpr auto kFields =
      Fields(Field("LineNumber", &LogRow::line_number), Field("Date", &LogRow::date),
             Field("Category", &LogRow::category), Field("Message", &LogRow::message));
};

// Any thread may use it. Nothing is retried.
class LogsManagerClient {
 public:
  // Takes the address from the service table, once.
  LogsManagerClient();

  // Sorted by logger, day and rollover number.
  Result<std::vector<LogInfo>> AvailableLogFiles(const Context& context) const;

  // Hands `request` on to the download of an archive, and streams the reply back as it is.
  http::Response LogsDownloadFilesAsZip(http::Request& request) const;

  // Today's entries of one run of an action, from the level of that name up.
  Result<std::vector<LogRow>> LegacyLogLinesForAction(const Context& context,
                                                      std::string_view execution_id,
                                                      std::string_view level) const;

 private:
  Result<http::Reply> Get(const Context& context, std::string_view target) const;

  const std::string base_url_;
  const http::Client http_;
};

}  // namespace velmor::control
