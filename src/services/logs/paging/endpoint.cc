/*
 * Answers a request for one page of a logger's entries. The bound arguments become an entry
 * filter, a cursor and a file filter, and a pager built for this one request cuts the page from
 * the files selected. The arguments are parsed before the folder is scanned. Dates and cursors
 * that cannot be read are answered with a refusal that tells the client what was expected, while
 * failures that go through TRY leave the handler as errors.
 */
#include "services/logs/paging/endpoint.h"

#include "base/text.h"
#include "services/logs/api/replies.h"
#include "services/logs/api/selectors.h"
#include "services/logs/dates/date_texts.h"
#include "services/logs/paging/filter.h"
#include "services/logs/paging/pager.h"

namespace velmor::logs {
namespace {

constexpr uint32_t kDefaultPageSize = 50;

struct PagingArguments {
  std::string logger;
  std::optional<uint32_t> limit;
  std::optional<std::string> order;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> minimum_log_level;
  std::optional<std::string> maximum_log_level;
  std::optional<std::string> action_execution_id;
  std::optional<std::string> contents_pattern;
  std::optional<std::string> page_cursor;

  // The bindings point into this object, so they are usable only while it stays in place. The
  // names on the left are the spelling that clients use, and they do not all follow one pattern:
  // "startdate" is in lower case, "pageCursor" is not.
  Bindings Bind() {
    return {{"logger", &logger},
            {"limit", &limit},
            {"order", &order},
            {"startdate", &start_date},
            {"enddate", &end_date},
            {"minimumLogLevel", &minimum_log_level},
            {"maximumLogLevel", &maximum_log_level},
            {"actionExecutionId", &action_execution_id},
            {"contentsPattern", &contents_pattern},
            {"pageCursor", &page_cursor}};
  }
};

// An absent text leaves the bound empty, which the filter takes as no limit on that side.
Status ReadBound(std::string_view name, const std::optional<std::string>& text,
                 std::optional<Time>& bound) {
  if (!text) return {};
  bound = ParseFlexibleDateTime(*text);
  if (bound) return {};
  return Errorf("Expected {}, if defined, to be parseable as one of the following formats: {}",
                name, Join(DateTimeFormats(), ", "));
}

// The parameter is JSON: the token in its quotes, or null.
Result<std::optional<LogPageCursor>> ReadCursor(std::string_view text) {
  // An absent parameter arrives here as empty text, which is not valid JSON, so it has to be
  // caught before decoding. Like null, it means the first page.
  if (TrimSpace(text).empty()) return std::nullopt;
  const auto wrapper = TRY(json::Decode<std::optional<LogPageCursorWrapper>>(text));
  if (!wrapper) return std::nullopt;
  return wrapper->cursor;
}

// A bad order, level or pattern is an error, and so a 500, as clients of this route know it; a
// pattern too large to compile answers 400, like the other refusals of what a sender controls.
Result<http::Response> HandleLogPaging(const LogFolder& folder, const Logger& logger,
                                       const Context& context, const PagingArguments& arguments) {
  if (TrimSpace(arguments.logger).empty()) return Error("Logger must not be empty");
  // The pager takes only kAsc or kDesc, so whatever else ParseOrder accepts is folded into kDesc
  // here.
  const bool ascending = TRY(ParseOrder(arguments.order.value_or(""))) == Order::kAsc;
  const Order order = ascending ? Order::kAsc : Order::kDesc;

  LogPagingFilter filter{.request_id = arguments.action_execution_id};
  // The filter excludes both bounds, so with neither level given, only entries strictly between
  // Info and Fatal are listed.
  filter.minimum_log_level = TRY(ParseLevel(arguments.minimum_log_level.value_or("Info")));
  filter.maximum_log_level = TRY(ParseLevel(arguments.maximum_log_level.value_or("Fatal")));

  Status bounds = ReadBound("StartTime", arguments.start_date, filter.start_date);
  // The end is read only if the start was good, so when both are bad the reply names StartTime.
  if (bounds) bounds = ReadBound("EndTime", arguments.end_date, filter.end_date);
  if (!bounds) return Refusal("InvalidDateTime", bounds.error().Text());

  if (arguments.contents_pattern) {
    filter.message_content = TRY(Pattern::Compile(*arguments.contents_pattern));
  }

  // No TRY here: a bad cursor gets a reply of its own, and the cause goes to the log rather than
  // to the client.
  const Result<std::optional<LogPageCursor>> cursor =
      ReadCursor(arguments.page_cursor.value_or(""));
  if (!cursor) {
    logger.Info("received invalid page cursor", cursor.error());
    return Refusal(
        "InvalidCursor",
        "Expected PageCursor, if defined, to be valid. Do not modify this parameter by hand");
  }

  const LogFileFilter file_filter{
      .logger = arguments.logger, .start_range = filter.start_date, .end_range = filter.end_date};
  // The selection and the pager must get the same order, since the pager walks the files from
  // front to back as they come and reads each from the matching end.
  const LogFilePager pager(TRY(folder.SelectSorted(file_filter, order)), order, filter);
  // Only an absent limit takes the default. An explicit 0 is passed on and gives an empty page
  // without a next cursor.
  return JsonReply(
      TRY(pager.GetPage(context, *cursor, arguments.limit.value_or(kDefaultPageSize))));
}

}  // namespace

Endpoint PagingEndpoint(LogFolder folder, Logger logger) {
  return BoundEndpoint<PagingArguments>(
      {{http::kOk, kJsonType}, {http::kBadRequest, kJsonType}},
      std::bind_front(HandleLogPaging, std::move(folder), std::move(logger)));
}

}  // namespace velmor::logs
