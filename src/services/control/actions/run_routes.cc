#include <algorithm>

#include "base/text.h"
#include "services/control/actions/routes.h"
#include "services/control/managers/forwarding.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct ActionLogEntry : LogRow {
  static constexpr auto kFields =
      Fields(Field("LineNumber", &LogRow::line_number), Field("Timestamp", &LogRow::date),
             Field("Category", &LogRow::category), Field("Message", &LogRow::message));
};

struct RunReport : ExecuteActionResult {
  std::vector<ActionLogEntry> log_lines;
};

struct SuccessReport : RunReport {
  static constexpr auto kFields =
      Fields(Field("success", &RunReport::success), Field("id", &RunReport::execution_id),
             Field("out", &RunReport::output), Field("tv", &RunReport::trigger_vars),
             Field("logs", &RunReport::log_lines));
};

struct FailureReport : RunReport {
  static constexpr auto kFields =
      Fields(Field("success", &RunReport::success), Field("id", &RunReport::execution_id),
             Field("err", &RunReport::error_output), Field("logs", &RunReport::log_lines));
};

// The action manager's lines travel to the logs manager as datagrams and are often written after
// the run has answered, so its lines are read again until its last one is there, for so long.
constexpr Duration kMostWaitForLastLine = 2s;
constexpr Duration kLinesPollInterval = 50ms;

// The line that the action manager writes as a run ends.
constexpr std::string_view kRunEndedLine = "Action Ended";

bool HasEnded(const std::vector<LogRow>& rows) {
  return std::ranges::any_of(
      rows, [](const LogRow& row) { return TrimSpace(row.message).ends_with(kRunEndedLine); });
}

// The run has happened, so its result is worth answering even without the lines.
std::vector<ActionLogEntry> LogLinesOf(const Context& context, const LogsManagerClient& logs,
                                       const std::string& execution_id) {
  if (execution_id.empty()) return {};  // The run was refused before it began.

  // Each request to the logs manager lies within the wait as well: one that it holds ends with the
  // wait, and the lines read by then are answered.
  const auto waiting = context.WithTimeout(kMostWaitForLastLine);
  std::vector<LogRow> rows;
  do {
    Result<std::vector<LogRow>> read =
        Logged(logs.LegacyLogLinesForAction(waiting, execution_id, "INFO"));
    if (!read) break;
    rows = std::move(*read);
  } while (!HasEnded(rows) && waiting.Sleep(kLinesPollInterval));

  std::vector<ActionLogEntry> entries;
  for (LogRow& row : rows) entries.push_back({std::move(row)});
  return entries;
}

Result<http::Response> RunAction(const ActionClient& manager, const LogsManagerClient& logs,
                                 http::Request& request) {
  const auto run = TRY(DecodeBody<ExecuteAction>(request, kFirstValue));
  ExecuteActionResult result =
      TRY(Titled("failed to run action", manager.RunAction(kUninterrupted, run)));
  RunReport report{std::move(result)};
  report.log_lines = LogLinesOf(request.GetContext(), logs, report.execution_id);

  if (report.success) return JsonReply(SuccessReport{std::move(report)});
  return JsonReply(FailureReport{std::move(report)}, http::kBadRequest);
}

}  // namespace

void AddRunRoutes(const http::Router& api, const ActionClient& manager,
                  const LogsManagerClient& logs) {
  http::Router routes = api;
  const http::Handler forward =
      ForwardTo(manager, {{"/actions/run-async", "/runactions"}, {"/action/spec", "/spec"}});

  routes.Post("/actions/run", [&manager, &logs](http::Request& request) {
    return RunAction(manager, logs, request);
  });
  routes.Post("/actions/run-async", forward);
  routes.Add({"GET", "POST"}, "/runactions", forward);
  routes.Add({"GET", "DELETE"}, "/runactions/{id}", forward);
  routes.Any("/action/spec{rest...}", forward);
}

}  // namespace velmor::control
