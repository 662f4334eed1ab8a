/*
 * Answers a download request with a JSON array that holds a record for each selected log file, its
 * content in Base64. HandleLogDownload checks the arguments and refuses the first bad one.
 * SelectFiles then opens the files, converts them to rows if asked, and fixes their sizes, while a
 * failure can still become an error reply. Only after that does StreamFiles hand over the function
 * that writes the array, reading the open files chunk by chunk.
 */
#include "services/logs/legacy/download.h"

#include <algorithm>
#include <memory>

#include "base/encoding.h"
#include "base/file.h"
#include "base/io.h"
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

// Kept as text so that HandleLogDownload parses the values and words each refusal itself.
struct LegacyDownloadArguments {
  std::string logger;
  std::optional<std::string> log_date;
  std::optional<std::string> log_timezone;
  std::optional<std::string> log_format;

  // The bindings point into this object, so it must stay in place while they are in use.
  Bindings Bind() {
    return {{"logtype", &logger, "logger"},
            {"logdate", &log_date},
            {"logtz", &log_timezone},
            {"logformat", &log_format}};
  }
};

// A record of the reply but for its "Contents", which follow it as they are read: the files may be
// as large as the logs that a day of a busy hub makes, and the reply holds none of them.
struct LegacyLogFileHead {
  std::string name;
  OffsetTime updated;
  // Bytes before the Base64 encoding, and exactly as many as SendFile reads.
  uint64_t size = 0;

  static constexpr auto kFields =
      Fields(Field("Name", &LegacyLogFileHead::name), Field("Updated", &LegacyLogFileHead::updated),
             Field("Size", &LegacyLogFileHead::size));
};

// A selected file, with the `size` bytes to send of it: the stored file itself, as long as it was
// when selected, or its rows converted into a file of their own.
struct SelectedFile {
  LegacyLogFileHead head;
  // Must stand at its first byte, since SendFile reads on from the present position.
  std::shared_ptr<Reader> content;
};

// 65,536 bytes: the level at which WriteAsRows empties its pending text, and the most that
// SendFile reads at once.
constexpr size_t kChunkSize = size_t{64} << 10;

// Blank text counts as absent, so a logdate of spaces is not refused.
bool IsGiven(const std::optional<std::string>& text) { return text && !TrimSpace(*text).empty(); }

// The pattern checks the shape alone. ParseTimeSpan gets "02:00" for "+02:00", but "-05:30" keeps
// its sign; "2:00" is rejected before it gets there.
std::optional<Duration> ParseOffset(std::string_view text) {
  static const Pattern kForm(R"([+-]\d\d:\d\d)");
  return kForm.MatchesWhole(text) ? ParseTimeSpan(TrimPrefix(text, "+")) : std::nullopt;
}

// A missing message differs from "" and passes; only one that is present but empty is left out.
bool MatchAllFilter(const SyslogMessage& entry) { return entry.message != ""; }

// Converts the entries of the file at `path` into `rows`, and gives the number of bytes written.
Result<uint64_t> WriteAsRows(const Context& context, const std::string& path, File& rows) {
  const std::unique_ptr<LineReader> lines = TRY(LineReader::Open(path, Order::kAsc));
  std::string pending;
  uint64_t written = 0;
  while (true) {
    const std::optional<StoredEntry> entry = TRY(NextEntry(context, *lines, MatchAllFilter));
    if (entry) {
      // The count of lines read is the entry's line number only because the file is read in
      // ascending order.
      pending += LegacyLogLine::From(entry->message, lines->LinesRead()).ToText();
      pending += '\n';
    }
    // Rows are written whenever a chunk has filled up, and once more for the rest when the entries
    // end.
    if (!pending.empty() && (!entry || pending.size() >= kChunkSize)) {
      TRY(rows.Write(pending));
      written += pending.size();
      pending.clear();
    }
    // Leaving the loop any earlier would lose the last rows, which seldom fill a chunk.
    if (!entry) break;
  }
  // The writes left the position at the end, where SendFile would find nothing to read.
  TRY(rows.Seek(0));
  return written;
}

// Everything that can fail for a reason of the files' own is done here, before the reply begins.
Result<std::vector<SelectedFile>> SelectFiles(const Context& context, const LogFolder& folder,
                                              const LogFileFilter& filter, LogFormat format) {
  const std::vector<LogFileMetadata> files = TRY(folder.SelectSorted(filter, Order::kAsc));
  std::vector<SelectedFile> selected;
  for (const LogFileMetadata& file : files) {
    TRY(context.Check());
    // The folder may be shared with the managers' containers: a link or a pipe there is no log.
    Result<SharedFile> opened =
        SharedFile::Open(FolderName(file.path), BaseName(file.path), kAnyFileSize);
    // These two are passed over; another failure to open a file fails the whole download.
    if (opened.Is(kErrOutsideFolder) || opened.Is(kErrNotRegularFile)) continue;
    auto shared = std::make_shared<SharedFile>(TRY(std::move(opened)));
    const FileInfo info = shared->Info();
    std::shared_ptr<Reader> content = std::move(shared);
    uint64_t size = info.size;
    if (format == LogFormat::kLegacy) {
      // Size comes before Contents in the record, so the rows must be complete before the reply
      // begins.
      auto rows = std::make_shared<File>(TRY(File::CreateAnonymous()));
      size = TRY(WriteAsRows(context, file.path, *rows));
      content = std::move(rows);
    }
    // Updated is the stored file's time even when the content is a conversion made just now.
    selected.push_back({.head = {.name = BaseName(file.path),
                                 .updated = {info.ModifiedTime().Local()},
                                 .size = size},
                        .content = std::move(content)});
  }
  return selected;
}

// {"Name":...,"Size":...,"Contents":"<base64>"}, with the content read as it is written.
Status SendFile(const Context& context, const SelectedFile& file, http::BodyWriter& body) {
  std::string head = TRY(json::Encode(file.head, {.escape_html = false}));
  head.pop_back();  // The closing brace.
  TRY(body.Write(head + R"(,"Contents":")"));
  // One writer serves the whole file: 65,536 is no multiple of 3, so encoding each chunk by itself
  // would put padding in the middle of the text.
  Base64Writer contents(body);
  std::string buffer(kChunkSize, '\0');
  // A file of 150,000 bytes goes in steps of 65,536, 65,536 and 18,928; an empty one skips the
  // loop and gets empty Contents.
  for (uint64_t left = file.head.size; left > 0;) {
    TRY(context.Check());
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    TRY(ReadFull(*file.content, std::span(buffer).first(count)),
        "the file {} is shorter than it was", file.head.name);
    TRY(contents.Write(std::string_view(buffer).substr(0, count)));
    left -= count;
  }
  // Completes the last group of the encoding, so it must come before the closing quote.
  TRY(contents.Finish());
  return body.Write(R"("})");
}

http::Response StreamFiles(const Context& context, std::vector<SelectedFile> files) {
  // Owns the files, which keeps them open after this function has returned; with none, the array
  // is [].
  auto produce = [context, files = std::move(files)](http::BodyWriter& body) -> Status {
    TRY(body.Write("["));
    for (size_t index = 0; index < files.size(); ++index) {
      if (index > 0) TRY(body.Write(","));
      TRY(SendFile(context, files[index], body));
    }
    return body.Write("]");
  };
  return http::StreamResponse(kJsonType, std::move(produce));
}

Result<http::Response> HandleLogDownload(const LogFolder& folder, const Logger& logger,
                                         const Context& context,
                                         const LegacyDownloadArguments& arguments) {
  LogFileFilter filter{.logger_pattern = ReplaceLegacyLoggerName(arguments.logger, logger)};
  if (!IsGiven(filter.logger_pattern)) return Refusal(kInvalidRequest, "Log type is required");

  // No day can mean absent, blank or malformed. Only the last is refused; the others leave the
  // range unset.
  const std::optional<Day> day = Day::Parse(arguments.log_date.value_or(""));
  if (!day && IsGiven(arguments.log_date)) {
    return Refusal(kInvalidRequest, "If logdate is provided, it must be in yyyy-MM-dd format");
  }
  // A malformed logtz is refused even without a logdate, although the offset is used only with
  // one.
  const std::optional<Duration> offset = IsGiven(arguments.log_timezone)
                                             ? ParseOffset(*arguments.log_timezone)
                                             : Time::Now().Offset() * 1s;
  if (!offset) return Refusal(kInvalidRequest, "If logtz is provided, must be in ±hh:mm format");

  const Result<LogFormat> format = ParseLogFormat(arguments.log_format.value_or("legacy"));
  if (!format) {
    return Refusal("Invalid parameter",
                   "Invalid LogFormat, must be either legacy or RFC5424Syslog");
  }
  // With +02:00 the range starts at 22:00 UTC of the day before.
  if (day) {
    filter.start_range = TRY(day->AtOffset(0s, *offset));
    filter.end_range = TRY(day->AtOffset(kLastSecondOfDay, *offset));
  }
  // SelectFiles sends every format but kLegacy as stored, so other formats must be turned away
  // here.
  if (*format != LogFormat::kLegacy && *format != LogFormat::kRfc5424) {
    return ProblemReply(http::kNotImplemented,
                        "Tried to perform log download with a Log Format that is not currently "
                        "implemented. Contact developer.");
  }

  Result<std::vector<SelectedFile>> files =
      CatchExceptions([&] { return SelectFiles(context, folder, filter, *format); });
  // The pattern comes from the client, so this error is passed on as it is, not logged and
  // answered as a server failure.
  if (!files && files.Is(kErrPatternTooLarge)) return files.error();
  // Holds its own logger, because the reply keeps this function as on_failure after the handler
  // has returned.
  const auto failed = [logger](const Error& error) {
    logger.Error("Error retrieving log files", error);
    return ProblemReply(http::kInternalServerError,
                        "An error occurred while retrieving log files: " + error.Text());
  };
  if (!files) return failed(files.error());
  http::Response reply = StreamFiles(context, std::move(*files));
  reply.on_failure = failed;
  return reply;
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
