#include "services/control/logs/log_request.h"

#include <deque>

#include "base/duration_text.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::control {
namespace {

constexpr int64_t kDefaultSize = 100;
constexpr std::string_view kAccessLog = "configAccess";
constexpr std::string_view kComponentDebugLog = "componentdebug";

// Nothing for a key that is absent or empty.
template <typename T, typename Parse>
Result<std::optional<T>> Parameter(const net::Query& query, std::string_view key, Parse parse) {
  const std::string text = query.Get(key);
  if (text.empty()) return std::nullopt;
  return std::optional<T>(TRY(parse(text), "Query [{}] parse error. Error ", key));
}

log::Level LevelOf(std::string_view name) {
  return log::ParseLevel(name).value_or(log::Level::kInfo);
}

// The entries that a request has picked so far.
class Selection {
 public:
  explicit Selection(const LogRequest& request) : request_(request) {}

  // Considers the file's next entry, and tells whether a later one could still be wanted.
  bool Offer(LogLine entry) {
    last_is_taken_ = false;
    if (request_.to && entry.time > *request_.to) return false;
    if (!Accepts(entry)) return true;

    if (request_.descending) {
      if (request_.next != 0 && entry.line_number > request_.next) return false;
    } else if (entry.line_number < request_.next) {
      return true;
    }

    if (std::ssize(entries_) >= request_.size) {
      if (!request_.descending || entries_.empty()) return false;
      entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
    last_is_taken_ = true;
    return true;
  }

  // Adds a line to the entry that was offered last.
  void Continue(std::string_view line) {
    if (last_is_taken_) entries_.back().message.append("\n").append(line);
  }

  std::vector<LogLine> Entries() const {
    if (request_.descending) return {entries_.rbegin(), entries_.rend()};
    return {entries_.begin(), entries_.end()};
  }

 private:
  bool Accepts(const LogLine& entry) const {
    if (LevelOf(entry.level) < request_.level) return false;
    if (request_.from && entry.time < *request_.from) return false;
    // An entry longer than the pattern can search at once does not match it.
    return !request_.query || request_.query->MatchesWithinBudget(entry.message);
  }

  const LogRequest& request_;
  std::deque<LogLine> entries_;  // In the order of the file.
  bool last_is_taken_ = false;
};

}  // namespace

Result<LogRequest> LogRequest::FromQuery(std::string_view log_name, const net::Query& query) {
  LogRequest request{
      .log_name = std::string(EqualsIgnoreCase(log_name, kAccessLog) ? kAccessLog : log_name),
      .date = query.Get("date"),
      .action_name = query.Get("actionname"),
      .request_id = query.Get("requestid"),
      .descending = EqualsIgnoreCase(query.Get("order"), "desc"),
      .level = LevelOf(query.Get("level"))};
  if (request.date.empty()) request.date = FormatTime(Time::Now(), kLayoutDate);

  const auto number = [](const std::string& text) { return ParseInt(text); };
  const auto time_of_day = [&request](const std::string& text) {
    return ParseTime(kLayoutDateTime, request.date + " " + text);
  };
  const auto pattern = [](const std::string& text) { return Pattern::Compile(".*" + text + ".*"); };

  request.size = TRY(Parameter<int64_t>(query, "size", number)).value_or(kDefaultSize);
  request.next = TRY(Parameter<int64_t>(query, "next", number)).value_or(0);
  request.to = TRY(Parameter<Time>(query, "to", time_of_day));
  if (request.to) *request.to += 1s;  // Entries have fractions of the second that is named.
  request.from = TRY(Parameter<Time>(query, "from", time_of_day));
  request.query = TRY(Parameter<Pattern>(query, "query", pattern));
  return request;
}

std::string LogRequest::FileName() const {
  std::string name = fmt::format("{}-{}.log", AsciiLower(log_name), date);
  if (EqualsIgnoreCase(log_name, kComponentDebugLog)) {
    if (!action_name.empty()) name += "-" + action_name;
    if (!request_id.empty()) name += "-" + request_id;
  }
  return name;
}

Result<std::vector<LogLine>> ReadLogLines(const Context& context, Reader& file,
                                          const LogRequest& request) {
  BufferedReader input(file);
  Selection selection(request);
  // The query is a pattern from outside, and what it costs grows with the file.
  const Deadline stop = request.query ? DeadlineAfter(Pattern::kLongestSearch) : kNoDeadline;
  int64_t number = 0;
  while (true) {
    TRY(context.Check());
    if (stop != kNoDeadline && std::chrono::steady_clock::now() >= stop) {
      return Errorf("the search for the query took more than {}",
                    FormatDuration(Pattern::kLongestSearch));
    }
    const std::string text = TRY(input.ReadLine());
    if (text.empty()) break;

    const std::string_view line = TrimSuffix(TrimSuffix(text, "\n"), "\r");
    if (line.starts_with('[')) {
      LogLine entry = TRY(LogLine::Parse(line));
      entry.line_number = ++number;
      entry.service = request.log_name;
      if (!selection.Offer(std::move(entry))) break;
    } else if (!line.empty()) {
      selection.Continue(line);
    }
  }
  return selection.Entries();
}

}  // namespace velmor::control
