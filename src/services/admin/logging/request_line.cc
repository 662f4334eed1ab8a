/*
 * Formats one request as a line of padded columns, with the start time taken from a text kept per
 * thread.
 */
#include "services/admin/logging/request_line.h"

#include <chrono>

#include "base/duration_text.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::admin {

namespace {

// Made once a second: a busy service logs many requests in each.
const std::string& StartText(const Time& start) {
  // Each thread has its own copy, so no lock is needed; the returned text changes when that thread
  // asks for another second.
  thread_local int64_t second = -1;
  thread_local std::string text;
  if (start.Unix() != second) {
    second = start.Unix();
    text = FormatTime(start.Local(), "2006/01/02 - 15:04:05");
  }
  return text;
}

}  // namespace

std::string FormatRequestLine(const RequestFacts& facts) {
  Duration latency = facts.latency;
  // A longer latency loses its fraction: 90.5 s is shown as 1m30s.
  if (latency > std::chrono::minutes(1))
    latency = std::chrono::floor<std::chrono::seconds>(latency);
  return fmt::format("[resolan] {} | {:>3} | {:>13} | {:>15} | {:<7}  {}\n{}",
                     StartText(facts.start), facts.status, FormatDuration(latency),
                     facts.client_address, facts.method, Quote(facts.path), facts.errors);
}

}  // namespace velmor::admin
