/*
 * Decides whether an entry is listed by its time, level, execution id and text; the pattern is
 * searched for last, only in entries that passed the rest.
 */
#include "services/logs/paging/filter.h"

namespace velmor::logs {

bool LogPagingFilter::operator()(const SyslogMessage& entry) const {
  const std::optional<Time>& time = entry.header.timestamp;
  // An entry without a timestamp is rejected even when neither date is set.
  if (!time || (start_date && *time < *start_date) || (end_date && *time > *end_date)) return false;
  if (entry.GetLevel() <= minimum_log_level || entry.GetLevel() >= maximum_log_level) return false;

  return entry.MatchesDaemonField(kExecutionIdParameter, request_id) &&
         (!message_content || !entry.message || message_content->Matches(*entry.message));
}

}  // namespace velmor::logs
