#include "services/control/logs/log_request.h"

#include <algorithm>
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

// The layout would also take one digit for each field, which these times never have.
Result<Time> ParseTimeOfDay(const std::string& day, std::string_view text) {
  constexpr std::string_view kForm = "00:00:00";
  const bool has_form =
      text.size() >= kForm.size() &&
      std::ranges::equal(text.substr(0, kForm.size()), kForm,
                         [](char c, char form) { return form == ':' ? c == ':' : IsDigit(c); });
  if (!has_form) return Error(fmt::format("{} is not of the form hh:mm:ss", Quote(text)));
  return ParseTime(kLayoutDateTime, day + " " + std::string(text));
}

log::Level LevelOf(std::string_view name) {
  return log::ParseLevel(name).value_or(log::Level::kInfo);
}

// How much of a line is read: what follows is dropped, as the logs manager drops it.
constexpr size_t kLongestLine = 65507;

// The entries that a descending request may hold before it has read as far as it needs: entries
// are given newest first, so they are kept until then.
constexpr size_t kLongestHeld = 8 << 20;

size_t HeldSize(const LogLine& entry) {
  return sizeof(LogLine) + entry.date.size() + entry.service.size() + entry.category.size() +
         entry.level.size() + entry.message.size();
}

// The entries that a request has picked so far. Ascending, each is given as soon as it is whole;
// descending, they are held until the end.
class Selection {
 public:
  Selection(const LogRequest& request, const LogLineVisitor& visit)
      : request_(request), visit_(visit) {}

  // Considers the file's next entry, and tells whether a later one could still be wanted.
  Result<bool> Offer(LogLine entry) {
    TRY(GivePending());
    if (request_.to && entry.time > *request_.to) return false;
    if (!Accepts(entry)) return true;

    if (request_.descending) {
      if (request_.next != 0 && entry.line_number > request_.next) return false;
    } else if (entry.line_number < request_.next) {
      return true;
    }

    if (taken_ >= request_.size) {
      if (!request_.descending || entries_.empty()) return false;
      held_ -= HeldSize(entries_.front());
      entries_.pop_front();
    }
    ++taken_;
    held_ += HeldSize(entry);
    entries_.push_back(std::move(entry));
    last_is_taken_ = true;
    return true;
  }

  // Adds a line to the entry that was offered last. An entry is no longer than a line may be.
  Status Continue(std::string_view line) {
    if (!last_is_taken_) return {};
    std::string& message = entries_.back().message;
    if (message.size() >= kLongestLine) return {};
    const size_t added = std::min(line.size() + 1, kLongestLine - message.size());
    message.append("\n").append(line.substr(0, added - 1));
    held_ += added;
    return CheckHeld();
  }

  // Gives what is still held.
  Status Finish() {
    TRY(GivePending());
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      TRY(visit_(std::move(*entry)));
    }
    entries_.clear();
    return {};
  }

 private:
  bool Accepts(const LogLine& entry) const {
    if (LevelOf(entry.level) < request_.level) return false;
    if (request_.from && entry.time < *request_.from) return false;
    // An entry longer than the pattern can search at once does not match it.
    return !request_.query || request_.query->MatchesWithinBudget(entry.message);
  }

  // Ascending, the entry offered last is whole once the next one begins.
  Status GivePending() {
    last_is_taken_ = false;
    if (request_.descending) return CheckHeld();
    if (entries_.empty()) return {};
    const Status given = visit_(std::move(entries_.front()));
    entries_.clear();
    held_ = 0;
    return given;
  }

  Status CheckHeld() const {
    if (held_ <= kLongestHeld) return {};
    return Error(kErrTooLarge,
                 fmt::format("the entries asked for in descending order are more than {} MiB; ask "
                             "for a smaller size",
                             kLongestHeld >> 20));
  }

  const LogRequest& request_;
  const LogLineVisitor& visit_;
  std::deque<LogLine> entries_;  // In the order of the file.
  int64_t taken_ = 0;
  size_t held_ = 0;
  bool last_is_taken_ = false;
};

// Reads a line up to and including its line feed, keeping at most kLongestLine bytes of it and
// dropping the rest; an empty text is the end.
Result<std::string> ReadCutLine(BufferedReader& input) {
  std::string line;
  for (bool ended = false; !ended;) {
    const std::string_view available = TRY(input.Peek());
    if (available.empty()) break;
    const size_t line_feed = available.find('\n');
    ended = line_feed != std::string_view::npos;
    const size_t count = ended ? line_feed + 1 : available.size();
    line +=
        available.substr(0, std::min(count, kLongestLine - std::min(kLongestLine, line.size())));
    input.Skip(count);
  }
  return line;
}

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
    return ParseTimeOfDay(request.date, text);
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

Status ReadLogLines(const Context& context, Reader& file, const LogRequest& request,
                    const LogLineVisitor& visit) {
  // The query is a pattern from outside, and what it costs grows with the file. The time that the
  // entries take to be sent is not the search's.
  Deadline stop = request.query ? DeadlineAfter(Pattern::kLongestSearch) : kNoDeadline;
  const LogLineVisitor give = [&visit, &stop](LogLine entry) {
    const Deadline start = std::chrono::steady_clock::now();
    const Status given = visit(std::move(entry));
    if (stop != kNoDeadline) stop += std::chrono::steady_clock::now() - start;
    return given;
  };
  BufferedReader input(file);
  Selection selection(request, give);
  int64_t number = 0;
  while (true) {
    TRY(context.Check());
    if (stop != kNoDeadline && std::chrono::steady_clock::now() >= stop) {
      return Errorf("the search for the query took more than {}",
                    FormatDuration(Pattern::kLongestSearch));
    }
    const std::string text = TRY(ReadCutLine(input));
    if (text.empty()) break;

    const std::string_view line = TrimSuffix(TrimSuffix(text, "\n"), "\r");
    if (line.starts_with('[')) {
      LogLine entry = TRY(LogLine::Parse(line));
      entry.line_number = ++number;
      entry.service = request.log_name;
      if (!TRY(selection.Offer(std::move(entry)))) break;
    } else if (!line.empty()) {
      TRY(selection.Continue(line));
    }
  }
  return selection.Finish();
}

}  // namespace velmor::control
