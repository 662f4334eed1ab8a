#include "services/logs/legacy/download.h"

#include "base/file.h"
#include "base/path.h"
#include "base/pattern.h"
#include "base/text.h"
#include "services/logs/api/replies.h"
#include "services/logs/api/selectors.h"
#include "services/logs/dates/date_texts.h"
#include "services/logs/files/stored_entry.h"
#include "services/logs/legacy/logger_name.h"
#include "services/logs/legacy/row.h"

namespace velmor::logs {
namespace {

constexpr char kInvalidRequest[] = "Invalid request";

struct LegacyDownloadArguments {
  std::string logger;
  std::optional<std::string> log_date;
  std::optional<std::string> log_timezone;
  std::optional<std::string> log_format;

  Bindings Bind() {
    return {{"logtype", &logger, "logger"},
            {"logdate", &log_date},
            {"logtz", &log_timezone},
            {"logformat", &log_format}};
  }
};

struct LegacyLogFileContent {
  std::string name;
  OffsetTime updated;
  uint64_t size = 0;
  Blob contents;

  static constexpr auto kFields = Fields(Field("Name", &LegacyLogFileContent::name),
                                         Field("Updated", &LegacyLogFileContent::updated),
                                         Field("Size", &LegacyLogFileContent::size),
                                         Field("Contents", &LegacyLogFileContent::contents));
};

bool IsGiven(const std::optional<std::string>& text) { return text && !TrimSpace(*text).empty(); }

std::optional<Duration> ParseOffset(std::string_view text) {
  static const Pattern kForm(R"([+-]\d\d:\d\d)");
  return kForm.MatchesWhole(text) ? ParseTimeSpan(TrimPrefix(text, "+")) : std::nullopt;
}

bool MatchAllFilter(const SyslogMessage& entry) { return entry.message != ""; }

Result<std::string> ReadAsRows(const Context& context, const std::string& path) {
  const std::unique_ptr<LineReader> lines = TRY(LineReader::Open(path, Order::kAsc));
  std::string rows;
  while (true) {
    const std::optional<StoredEntry> entry = TRY(NextEntry(context, *lines, MatchAllFilter));
    if (!entry) return rows;
    rows += LegacyLogLine::From(entry->message, lines->LinesRead()).ToText();
    rows += '\n';
  }
}

Result<http::Response> CollectFiles(const Context& context, const LogFolder& folder,
                                    const LogFileFilter& filter, LogFormat format) {
  const std::vector<LogFileMetadata> files = TRY(folder.SelectSorted(filter, Order::kAsc));
  std::vector<LegacyLogFileContent> collected;
  for (const LogFileMetadata& file : files) {
    TRY(context.Check());
    std::string content =
        TRY(format == LogFormat::kLegacy ? ReadAsRows(context, file.path) : ReadFile(file.path));
    const Duration modified = TRY(Stat(file.path)).modified.time_since_epoch();
    collected.push_back({.name = BaseName(file.path),
                         .updated = {Time::FromUnix(0, modified.count()).Local()},
                         .size = content.size(),
                         .contents = {std::move(content)}});
  }
  return JsonReply(collected);
}

Result<http::Response> HandleLogDownload(const LogFolder& folder, const Logger& logger,
                                         const Context& context,
                                         const LegacyDownloadArguments& arguments) {
  LogFileFilter filter{.logger_pattern = ReplaceLegacyLoggerName(arguments.logger, logger)};
  if (!IsGiven(filter.logger_pattern)) return Refusal(kInvalidRequest, "Log type is required");

  const std::optional<Day> day = Day::Parse(arguments.log_date.value_or(""));
  if (!day && IsGiven(arguments.log_date)) {
    return Refusal(kInvalidRequest, "If logdate is provided, it must be in yyyy-MM-dd format");
  }
  const std::optional<Duration> offset = IsGiven(arguments.log_timezone)
                                             ? ParseOffset(*arguments.log_timezone)
                                             : Time::Now().Offset() * 1s;
  if (!offset) return Refusal(kInvalidRequest, "If logtz is provided, must be in ±hh:mm format");

  const Result<LogFormat> format = ParseLogFormat(arguments.log_format.value_or("legacy"));
  if (!format) {
    return Refusal("Invalid parameter",
                   "Invalid LogFormat, must be either legacy or RFC5424Syslog");
  }
  if (day) {
    filter.start_range = TRY(day->AtOffset(0s, *offset));
    filter.end_range = TRY(day->AtOffset(kLastSecondOfDay, *offset));
  }
  if (*format != LogFormat::kLegacy && *format != LogFormat::kRfc5424) {
    return ProblemReply(http::kNotImplemented,
                        "Tried to perform log download with a Log Format that is not currently "
                        "implemented. Contact developer.");
  }

  Result<http::Response> reply =
      CatchExceptions([&] { return CollectFiles(context, folder, filter, *format); });
  if (reply || reply.error().Is(kErrPatternTooLarge)) return reply;
  logger.Error("Error retrieving log files", reply.error());
  return ProblemReply(http::kInternalServerError,
                      "An error occurred while retrieving log files: " + reply.error().Text());
}

}  // namespace

Endpoint LegacyDownloadEndpoint(LogFolder folder, Logger logger) {
  return BoundEndpoint<LegacyDownloadArguments>(
      {{http::kOk, kJsonType},
       {http::kBadRequest, kJsonType},
       {http::kInternalServerError, kProblemType},
       {http::kNotImplemented, kProblemType}},
      std::bind_front(HandleLogDownload, std::move(folder), std::move(logger)));
}

}  // namespace velmor::logs
