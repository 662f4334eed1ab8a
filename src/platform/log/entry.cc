#include "platform/log/entry.h"

#include <array>

#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "base/utf8.h"

namespace velmor::log {
namespace {

constexpr std::array<std::string_view, 6> kLevelNames = {"TRACE", "DEBUG", "INFO",
                                                         "WARN",  "ERROR", "FATAL"};

// What a line needs beyond its message, as a rule.
constexpr size_t kLineOverhead = 64;

struct VerbField {
  std::string_view text;
  bool escaped = false;  // Whether it may hold what comes from outside, controls and all.
};

VerbField VerbText(char verb, const Entry& entry, std::string_view time) {
  switch (verb) {
    case 't':
      return {time};
    case 'l':
      return {LevelName(entry.level)};
    case 'c':
      return {entry.category, true};
    case 's':
      return {entry.short_name, true};
    case 'm':
      // A line end at the end is the caller's habit, not part of what is said.
      return {TrimRight(entry.message, "\r\n"), true};
    case '%':
      return {"%"};
    default:
      return {};
  }
}

// `modifiers` is what stands between the "%" and the verb. A text from a request or a file would
// split the line, or start one that looks like another entry, if its controls were written as
// they are.
void AppendField(std::string& line, VerbField field, std::string_view modifiers) {
  std::string_view text = field.text;
  if (text.empty()) return;
  if (field.escaped && modifiers.empty()) {
    AppendEscapedControls(line, text);
    return;
  }
  std::string escaped;
  if (field.escaped) text = escaped = EscapeControls(text);
  const Halves sizes = Cut(TrimLeft(TrimSuffix(modifiers, "[1]"), "-+# "), ".");
  if (sizes.found) text = utf8::Prefix(text, ParseInt<size_t>(sizes.after).value_or(0));
  if (!sizes.before.empty()) {
    const size_t width = ParseInt<uint16_t>(sizes.before).value_or(0);
    line.append(width - std::min(width, utf8::Length(text)), ' ');
  }
  line += text;
}

}  // namespace

std::string_view LevelName(Level level) {
  const auto index = static_cast<size_t>(level);
  return index < kLevelNames.size() ? kLevelNames[index] : "";
}

Result<Level> ParseLevel(std::string_view name) {
  for (size_t i = 0; i < kLevelNames.size(); ++i) {
    if (EqualsIgnoreCase(name, kLevelNames[i])) return static_cast<Level>(i);
  }
  return Errorf("unknown level: {}", Quote(name));
}

std::string FormatLine(const Entry& entry, const LineFormat& format) {
  const std::string time =
      FormatTime(format.utc ? entry.timestamp.Utc() : entry.timestamp.Local(), format.time_layout);
  std::string line;
  line.reserve(entry.message.size() + kLineOverhead);

  for (std::string_view rest = format.pattern; !rest.empty();) {
    const Halves parts = Cut(rest, "%");
    line += parts.before;
    rest = parts.after;
    const std::string_view modifiers =
        ConsumeWhile(rest, [](char c) { return c != '%' && !IsAsciiLetter(c); });
    if (rest.empty()) break;
    AppendField(line, VerbText(rest[0], entry, time), modifiers);
    rest.remove_prefix(1);
  }
  line += '\n';
  return line;
}

}  // namespace velmor::log
