// Which entries a page shows.

#pragma once

#include <optional>
#include <string>

#include "base/pattern.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {

struct LogPagingFilter {
  bool operator()(const SyslogMessage& entry) const;

  std::optional<Pattern> message_content;  // An entry without a message passes.
  std::optional<std::string> request_id;

  // Both ends are included.
  std::optional<Time> start_date;
  std::optional<Time> end_date;

  // Both bounds are excluded, unlike the minimum of the legacy view.
  Level minimum_log_level = Level::kInfo;
  Level maximum_log_level = Level::kFatal;
};

}  // namespace velmor::logs
