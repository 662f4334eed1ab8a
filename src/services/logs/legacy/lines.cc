#include "services/logs/legacy/lines.h"

#include "base/duration_text.h"
#include "services/logs/api/replies.h"
#include "services/logs/files/stored_entry.h"
#include "services/logs/legacy/filter.h"
#include "services/logs/legacy/logger_name.h"
#include "services/logs/legacy/row.h"
#include "services/logs/syslog/message_json.h"

namespace velmor::logs {
namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

bool WantsJson(const LegacyLogLinesFilter& filter) {
  return filter.response_format != LegacyLogResponseFormat::kText;
}

// Writes entries in one of the four forms. Nothing, not even the opening "[", is written before the
// first entry, so that a failure until then can still be answered as one.
class LinesWriter {
 public:
  LinesWriter(const LegacyLogLinesFilter& filter, http::BodyWriter& body)
      : as_json_(WantsJson(filter)),
        as_rows_(filter.log_format == LogFormat::kLegacy),
        body_(body) {}

  // `lines` is the reader that has just given the entry.
  Status Write(const StoredEntry& entry, LineReader& lines) {
    const std::string text = TRY(Render(entry, lines));
    const std::string_view before = count_ == 0 ? "[" : ",";
    ++count_;
    TRY(body_.Write(as_json_ ? fmt::format("{}{}", before, text) : text + "\n"));
    return body_.Flush();
  }

  Status Finish() { return as_json_ ? body_.Write(count_ == 0 ? "[]" : "]") : Status(); }

  uint32_t Count() const { return count_; }

 private:
  Result<std::string> Render(const StoredEntry& entry, LineReader& lines) const {
    if (!as_rows_) return as_json_ ? EncodeForHtml(entry.message) : std::string(entry.line);

    const LegacyLogLine row = LegacyLogLine::From(entry.message, TRY(lines.LineNumber()));
    return as_json_ ? EncodeForHtml(row) : fmt::format("{} {}", row.line_number, row.ToText());
  }

  const bool as_json_;
  const bool as_rows_;
  http::BodyWriter& body_;
  uint32_t count_ = 0;
};

Status LegacyStreamLogLines(const Context& context, const LogFolder& folder,
                            const LegacyLogLinesFilter& filter, LinesWriter& writer) {
  const LogFileFilter file_filter{.logger_pattern = filter.logger,
                                  .start_range = filter.start_date,
                                  .end_range = filter.end_date};
  const std::vector<LogFileMetadata> files = TRY(folder.SelectSorted(file_filter, filter.ordering));

  // A listing has no position to go on from, so a search that takes too long fails. The bound is
  // the search's alone: the time that a client takes to read what it is sent moves it on.
  Deadline stop = filter.message_content ? DeadlineAfter(Pattern::kLongestSearch) : kNoDeadline;
  uint32_t to_pass_over = filter.offset;
  for (const LogFileMetadata& file : files) {
    if (writer.Count() == filter.limit) break;

    const std::unique_ptr<LineReader> lines = TRY(LineReader::Open(file.path, filter.ordering));
    while (writer.Count() < filter.limit) {
      const std::optional<StoredEntry> entry =
          TRY(NextEntry(context, *lines, std::cref(filter), stop));
      if (!entry && !lines->AtEnd()) {
        return Errorf("the search for the pattern took more than {}; search fewer days",
                      FormatDuration(Pattern::kLongestSearch));
      }
      if (!entry) break;

      if (to_pass_over > 0) {
        --to_pass_over;
      } else {
        const Deadline writing = std::chrono::steady_clock::now();
        TRY(writer.Write(*entry, *lines));
        if (stop != kNoDeadline) stop += std::chrono::steady_clock::now() - writing;
      }
    }
  }
  return writer.Finish();
}

Result<http::Response> HandleLogLines(const LogFolder& folder, const Logger& logger,
                                      const Context& context, LegacyLinesArguments arguments) {
  arguments.logger = ReplaceLegacyLoggerName(arguments.logger, logger);
  const Result<LegacyLogLinesFilter> filter =
      LegacyLogLinesFilter::FromParts(arguments, Time::Now());
  if (!filter) return Refusal("Invalid parameter", filter.error().Text());

  auto produce = [context, folder, logger, filter = *filter](http::BodyWriter& body) -> Status {
    LinesWriter writer(filter, body);
    const Status streamed = LegacyStreamLogLines(context, folder, filter, writer);
    if (!streamed) logger.Error("failed while trying to legacy getLogLines", streamed.error());
    // After the first entry the failure ends the connection without the reply's end, so that the
    // client can tell a cut reply from a whole one.
    return streamed;
  };
  http::Response reply =
      http::StreamResponse(WantsJson(*filter) ? kJsonType : kTextType, std::move(produce));
  reply.on_failure = [](const Error& error) {
    return ProblemReply(http::kInternalServerError,
                        "An error occurred while retrieving log lines: " + error.Text());
  };
  return reply;
}

}  // namespace

Endpoint LegacyLinesEndpoint(LogFolder folder, Logger logger) {
  return BoundEndpoint<LegacyLinesArguments>(
      {{http::kOk, kTextType},
       {http::kOk, kJsonType},
       {http::kBadRequest, kJsonType},
       {http::kInternalServerError, kProblemType}},
      std::bind_front(HandleLogLines, std::move(folder), std::move(logger)));
}

}  // namespace velmor::logs
