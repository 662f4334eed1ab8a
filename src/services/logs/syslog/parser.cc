#include "services/logs/syslog/parser.h"

#include <algorithm>
#include <functional>
#include <map>

#include "base/numbers.h"
#include "base/pattern.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/logs/dates/date_formats.h"
#include "services/logs/dates/date_texts.h"

namespace velmor::logs {
namespace {

constexpr size_t kMaxPriorityDigits = 3;

Duration Distance(const Time& one, const Time& other) {
  return one < other ? other - one : one - other;
}

bool IsWordCharacter(char c) { return c != ' ' && c != '[' && c != ']' && c != '='; }
bool IsTagCharacter(char c) { return c != ' ' && c != ':' && c != ','; }

// Header fields that other forms give freely become words, so that the line reads back the same.
std::string AsWord(std::string_view text) {
  std::string word(text);
  std::ranges::replace_if(word, std::not_fn(IsWordCharacter), '_');
  return word;
}

// Each of the following takes what it reads from the front of `rest`.

void SkipBlanks(std::string_view& rest) { rest = TrimLeft(rest, " "); }

bool ReadSymbol(std::string_view& rest, std::string_view symbol) {
  SkipBlanks(rest);
  return ConsumePrefix(rest, symbol);
}

std::string_view ReadWord(std::string_view& rest) {
  SkipBlanks(rest);
  return ConsumeWhile(rest, IsWordCharacter);
}

std::optional<std::string> ReadHeaderField(std::string_view& rest) {
  const std::string_view word = ReadWord(rest);
  if (word.empty() || word == "-") return std::nullopt;
  return std::string(word);
}

Result<std::string> ReadQuoted(std::string_view& rest) {
  if (!ReadSymbol(rest, "\"")) return Error("missing opening quote");

  std::string value;
  while (true) {
    value += ConsumeWhile(rest, [](char c) { return c != '"' && c != '\\'; });
    if (ConsumePrefix(rest, "\"")) return value;
    if (rest.size() < 2) return Error("missing closing quote");
    value += rest[1];
    rest.remove_prefix(2);
  }
}

// Blanks and byte-order marks in front of the text go together, or a line would not read back as
// it was written.
std::optional<std::string> ReadMessageText(std::string_view rest) {
  do {
    SkipBlanks(rest);
  } while (ConsumePrefix(rest, utf8::kByteOrderMark));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

Status ReadPriority(std::string_view& rest, SyslogMessage& message) {
  if (!ReadSymbol(rest, "<")) return Error("the text does not begin with a priority");
  const std::string_view digits = ConsumeWhile(rest, IsDigit);
  if (digits.size() > kMaxPriorityDigits || !ConsumePrefix(rest, ">")) {
    return Error("the priority is malformed");
  }

  if (digits.empty()) {
    message.parse_errors.emplace_back("the priority has no digits");
    return {};
  }
  const int priority = TRY(ParseInt<int>(digits));
  message.facility = static_cast<uint8_t>(priority / kSeverityCount);
  message.severity = static_cast<uint8_t>(priority % kSeverityCount);
  return {};
}

// Reads up to and including the "]" of an element whose identifier has been read.
Result<std::vector<Parameter>> ReadParameters(std::string_view& rest) {
  std::vector<Parameter> parameters;
  while (!ReadSymbol(rest, "]")) {
    if (rest.empty()) return Error("missing closing bracket");
    const std::string_view name = ReadWord(rest);
    if (!ReadSymbol(rest, "=")) return Errorf("missing \"=\" after \"{}\"", name);
    std::string value = TRY(ReadQuoted(rest));
    parameters.push_back({std::string(name), std::move(value)});
  }
  return parameters;
}

Status ReadStructuredData(std::string_view& rest, std::vector<Element>& elements) {
  if (ReadSymbol(rest, "-")) return {};

  std::map<std::string_view, size_t> positions;
  while (ConsumePrefix(rest, "[")) {
    const std::string_view id = ReadWord(rest);
    std::vector<Parameter> parameters = TRY(ReadParameters(rest), "element \"{}\"", id);

    const auto [position, is_new] = positions.try_emplace(id, elements.size());
    if (is_new) {
      elements.push_back({std::string(id), std::move(parameters)});
    } else {
      std::ranges::move(parameters, std::back_inserter(elements[position->second].parameters));
    }
  }
  return {};
}

// The four forms. Each is given the text after the priority, and leaves the message alone unless
// it accepts the text.

bool ReadRfc5424(std::string_view rest, SyslogMessage& message) {
  if (!ConsumePrefix(rest, "1 ")) return false;
  message.payload_type = PayloadType::kRfc5424;

  SyslogHeader& header = message.header;
  if (const std::string_view word = ReadWord(rest); word != "-") {
    header.timestamp = ParseIsoDateTime(word);
    if (!header.timestamp) message.parse_errors.push_back("invalid time stamp " + Quote(word));
  }
  header.host_name = ReadHeaderField(rest);
  header.app_name = ReadHeaderField(rest);
  header.process_id = ReadHeaderField(rest);
  header.message_id = ReadHeaderField(rest);

  if (const Status read = ReadStructuredData(rest, message.structured_data); !read) {
    message.parse_errors.push_back(read.error().Text());
  }
  message.message = ReadMessageText(rest);
  return true;
}

bool ReadKeyValuePairs(std::string_view rest, SyslogMessage& message) {
  std::vector<Parameter>& pairs = message.extracted_values;
  while (true) {
    const std::string_view name = ReadWord(rest);
    if (name.empty() || !ConsumePrefix(rest, "=")) break;
    std::string value =
        rest.starts_with('"') ? ReadQuoted(rest).value_or("") : std::string(ReadWord(rest));
    pairs.push_back({std::string(name), std::move(value)});
  }
  if (pairs.empty()) return false;

  message.payload_type = PayloadType::kKeyValuePairs;
  if (const std::optional<std::string_view> device = FindParameter(pairs, "device_id")) {
    message.header.host_name = AsWord(*device);
  }
  message.header.timestamp =
      ParseIsoDateTime(fmt::format("{}T{}", FindParameter(pairs, "date").value_or(""),
                                   FindParameter(pairs, "time").value_or("")));
  return true;
}

// "Mar  7 10:00:00" in local time, with or without a year after the day, or an ISO 8601 time stamp.
std::optional<Time> ReadRfc3164Timestamp(std::string_view& rest, const Time& now) {
  static const Pattern kExtent(R"(^ *([A-Z][a-z]{2} +\d\d? (?:\d{4} )?[\d:.]{8,}))");
  static const DateFormats kWithYear = {"MMM d yyyy HH:mm:ss[.F]"};
  static const DateFormats kWithoutYear = {"MMM d HH:mm:ss[.F]"};

  const std::optional<PatternMatch> match = kExtent.Find(rest);
  if (!match) {
    const std::string_view word = ReadWord(rest);
    return Contains(word, 'T') ? ParseIsoDateTime(word) : std::nullopt;
  }
  rest.remove_prefix(match->end);

  // Without a year, the time is taken in the year that puts it nearest to now: on December 31 a
  // time of January 1 belongs to the year ahead, on January 1 one of December 31 to the year
  // before.
  const Day today = Day::Of(now.Local());
  std::optional<Time> nearest;
  for (const int year : {today.year - 1, today.year, today.year + 1}) {
    const std::optional<Time> time =
        kWithoutYear.Read((*match)[1], Zone::Local(), Day{.year = year, .month = 1, .day = 1});
    if (time && (!nearest || Distance(*time, now) < Distance(*nearest, now))) nearest = time;
  }
  return nearest ? nearest : kWithYear.Read((*match)[1], Zone::Local());
}

// "name:" or "name[pid]:". Left in the name, the brackets would give each process files of its own,
// which retention never comes back to, and would be read from them as structured data.
void ReadRfc3164Tag(std::string_view& rest, SyslogHeader& header) {
  SkipBlanks(rest);
  const std::string_view tag = ConsumeWhile(rest, IsTagCharacter);
  if (!rest.empty()) rest.remove_prefix(1);  // The character that ended the tag.

  const Halves halves = Cut(tag, "[");
  if (!halves.before.empty() && halves.after.ends_with(']')) {
    header.app_name = AsWord(halves.before);
    header.process_id = AsWord(TrimSuffix(halves.after, "]"));
  } else {
    header.app_name = AsWord(tag);
  }
}

bool ReadRfc3164(std::string_view rest, const Time& now, SyslogMessage& message) {
  message.header.timestamp = ReadRfc3164Timestamp(rest, now);
  if (!message.header.timestamp) return false;

  message.payload_type = PayloadType::kRfc3164;
  message.header.host_name = ReadHeaderField(rest);
  ReadRfc3164Tag(rest, message.header);
  message.message = ReadMessageText(rest);
  return true;
}

void ReadPlainText(std::string_view rest, const Time& now, SyslogMessage& message) {
  message.payload_type = PayloadType::kPlainText;
  message.header.timestamp = now;
  message.message = ReadMessageText(rest);
}

}  // namespace

Result<SyslogMessage> ParseSyslog(std::string_view text, const Time& now) {
  SyslogMessage message;
  ConsumePrefix(text, utf8::kByteOrderMark);
  TRY(ReadPriority(text, message));

  if (!ReadRfc5424(text, message) && !ReadKeyValuePairs(text, message) &&
      !ReadRfc3164(text, now, message)) {
    ReadPlainText(text, now, message);
  }
  return message;
}

}  // namespace velmor::logs
