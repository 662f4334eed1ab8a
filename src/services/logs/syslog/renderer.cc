#include "services/logs/syslog/renderer.h"

#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::logs {
namespace {

constexpr std::string_view kTimestampLayout = "2006-01-02T15:04:05.000Z07:00";

void AppendHeaderField(std::string& line, const std::optional<std::string>& field) {
  line += field && !TrimSpace(*field).empty() ? EscapeControls(*field) : "-";
  line += ' ';
}

void AppendParameter(std::string& line, const Parameter& parameter) {
  line += ' ';
  line += EscapeControls(parameter.name);
  line += "=\"";
  for (const char c : EscapeControls(parameter.value)) {
    if (c == '\\' || c == '"' || c == ']') line += '\\';
    line += c;
  }
  line += '"';
}

}  // namespace

std::string RenderSyslog(const SyslogMessage& message) {
  const SyslogHeader& header = message.header;
  std::string line =
      fmt::format("<{}>1 {} ", message.facility * kSeverityCount + message.severity,
                  header.timestamp ? FormatTime(header.timestamp->Utc(), kTimestampLayout) : "-");
  AppendHeaderField(line, header.host_name);
  AppendHeaderField(line, header.app_name);
  AppendHeaderField(line, header.process_id);
  AppendHeaderField(line, header.message_id);

  // With the blank before the text this makes two, as in the files that exist.
  if (message.structured_data.empty()) line += "- ";
  for (const Element& element : message.structured_data) {
    line += '[';
    line += EscapeControls(element.id);
    for (const Parameter& parameter : element.parameters) AppendParameter(line, parameter);
    line += ']';
  }

  if (const std::string text = message.message ? OnOneLine(*message.message) : ""; !text.empty()) {
    line += ' ';
    line += text;
  }
  return line;
}

std::string OnOneLine(std::string_view text) { return EscapeControls(TrimRight(text, "\r\n")); }

}  // namespace velmor::logs
