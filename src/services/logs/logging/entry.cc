#include "services/logs/logging/entry.h"

#include <unistd.h>

#include "base/host_name.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "base/utf8.h"
#include "platform/log/entry_bound.h"
#include "platform/log/log.h"
#include "platform/log/secrets.h"
#include "services/logs/settings/settings.h"
#include "services/logs/syslog/renderer.h"

namespace velmor::logs {
namespace {

constexpr int kUserFacility = 1;
constexpr size_t kMaxParameterNameSize = 32;

// One zero fewer than the daemons' element, so filters on the daemons' fields pass these entries.
constexpr std::string_view kOwnElement = "velmor@00000";

std::string ParameterName(std::string_view name) {
  std::string reduced;
  for (const char32_t code : utf8::Decode(name)) {
    const bool printable = code > ' ' && code <= '~';
    const char c = printable ? static_cast<char>(code) : utf8::IsSpace(code) ? '_' : '?';
    const bool repeated = (c == '_' || c == '?') && reduced.ends_with(c);
    if (!repeated && !Contains(R"([]"'=)", c)) reduced += c;
  }
  return std::string(Trim(reduced, "_").substr(0, kMaxParameterNameSize));
}

// The manager's own entries quote what clients send, such as a level or a date, and a client's
// text may hold a secret like any other.
std::string Hidden(std::string text) { return log::HideSecrets(text).value_or(std::move(text)); }

std::string ParameterValue(std::string_view value) {
  std::string escaped;
  for (const char c : EscapeControls(Hidden(std::string(value)))) {
    if (Contains(R"(\[]=")", c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// An entry of the manager's own is held to the bound of the daemons' entries, which it may quote
// whole, as a client's level or date, in its message or its failure.
std::string MessageWithFailure(const LogEntry& entry) {
  std::string text = entry.message;
  if (entry.failure) {
    const std::string_view kind = ErrorNumber(*entry.failure) != 0 ? "SystemError" : "Error";
    text = fmt::format("{}|{} {}", entry.message, kind, *entry.failure);
  }
  if (text.size() > log::kMaxEntrySize) {
    return OnOneLine(log::BoundEntry(text, text.size(), log::kMaxEntrySize));
  }
  return OnOneLine(Hidden(std::move(text)));
}

// Without properties the structured data is left out altogether, not written as "-".
std::string RenderRfc5424(const LogEntry& entry) {
  std::string line = fmt::format("<{}>1 {} {} {} {} - ",
                                 kUserFacility * kSeverityCount + LevelToSeverity(entry.level),
                                 FormatTime(entry.time, "2006-01-02T15:04:05.0000000-07:00"),
                                 HostName(), kProgramName, getpid());
  if (!entry.properties.empty()) {
    line += fmt::format("[{}", kOwnElement);
    for (const auto& [name, value] : entry.properties) {
      line += fmt::format(" {}=\"{}\"", ParameterName(name), ParameterValue(value));
    }
    line += "] ";
  }

  // A failure may quote a client's bytes, and readers refuse a line that is not UTF-8.
  return utf8::Repair(line + MessageWithFailure(entry));
}

}  // namespace

std::string RenderEntry(Layout layout, const LogEntry& entry) {
  if (layout == Layout::kRfc5424) return RenderRfc5424(entry);
  if (layout == Layout::kMessage) return OnOneLine(entry.message);
  return fmt::format("{} {} {} {}", FormatTime(entry.time, "2006-01-02 15:04:05.0000"),
                     entry.logger, LevelName(entry.level), MessageWithFailure(entry));
}

}  // namespace velmor::logs
