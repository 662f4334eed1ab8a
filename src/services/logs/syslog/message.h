// A syslog message, as it arrives in a datagram and as it is read back from a log file.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "services/logs/syslog/level.h"

namespace velmor::logs {

// The largest UDP payload over IPv4, and so the longest line of a log file with its line feed.
inline constexpr size_t kMaxLineSize = 65507;

// A priority is the facility times this, plus the severity.
inline constexpr int kSeverityCount = 8;

// The element in which the hub's daemons send an entry's fields, and two of those fields.
inline constexpr std::string_view kDaemonElement = "velmor@000000";
inline constexpr std::string_view kExecutionIdParameter = "executionId";
inline constexpr std::string_view kActionIdParameter = "actionId";

// The form in which a message was written. Clients see the numbers.
enum class PayloadType : uint8_t { kNone, kRfc5424, kRfc3164, kKeyValuePairs, kPlainText };

struct Parameter {
  std::string name;
  std::string value;

  bool operator==(const Parameter&) const = default;
};

// One element of the structured data. A parameter's name may repeat.
struct Element {
  std::string id;
  std::vector<Parameter> parameters;

  bool operator==(const Element&) const = default;
};

struct SyslogHeader {
  std::optional<Time> timestamp;
  std::optional<std::string> host_name;
  std::optional<std::string> app_name;
  std::optional<std::string> process_id;
  std::optional<std::string> message_id;
};

struct SyslogMessage {
  PayloadType payload_type = PayloadType::kNone;
  uint8_t facility = 0;
  uint8_t severity = 0;
  SyslogHeader header;
  std::vector<Element> structured_data;  // In the order of the text; no identifier repeats.
  std::optional<std::string> message;
  std::vector<Parameter> extracted_values;  // The pairs of a key-value list.
  std::vector<std::string> parse_errors;    // Faults that did not stop the parser.

  Level GetLevel() const { return SeverityToLevel(severity); }

  // The first parameter called `name` in the daemons' element.
  std::optional<std::string_view> DaemonField(std::string_view name) const;

  // Whether that field equals `wanted`. This also holds when nothing is wanted, and for a message
  // without the daemons' element: entries of other senders are not filtered by fields.
  bool MatchesDaemonField(std::string_view name, const std::optional<std::string>& wanted) const;
};

// The value of the first of `parameters` that is called `name`.
std::optional<std::string_view> FindParameter(const std::vector<Parameter>& parameters,
                                              std::string_view name);

}  // namespace velmor::logs
