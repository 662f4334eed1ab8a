#include "services/control/actions/run_log.h"

#include "net/http/client/client.h"
#include "net/query.h"
#include "platform/installation/services.h"
#include "value/json.h"

namespace velmor::control {
namespace {

constexpr int kMostLines = 10000;
constexpr Duration kTimeout = 10s;

struct LegacyRow : ActionLogEntry {
  static constexpr auto kFields = Fields(
      Field("LineNumber", &ActionLogEntry::line_number), Field("Date", &ActionLogEntry::timestamp),
      Field("Category", &ActionLogEntry::category), Field("Message", &ActionLogEntry::message));
};

}  // namespace

Result<std::vector<ActionLogEntry>> LegacyLogLinesForAction(const Context& context,
                                                            std::string_view execution_id,
                                                            std::string_view level) {
  const net::Query query{{"logformat", "legacy"},
                         {"format", "json"},
                         {"level", std::string(level)},
                         {"requestid", std::string(execution_id)},
                         {"size", std::to_string(kMostLines)}};
  const http::ClientRequest request{.url = fmt::format("http://{}/api/vlegacy/logs/doverin?{}",
                                                       installation::kLogsManager.Address(),
                                                       query.Encode())};

  const http::Reply reply = TRY(http::Client().Fetch(context.WithTimeout(kTimeout), request),
                                "failed to make legacy log lines request to Logs Manager");
  if (reply.status != http::kOk) {
    return Errorf("LogsManager returned an error on the legacy log lines request: {}",
                  reply.StatusText());
  }

  const auto rows = TRY(json::Decode<std::vector<LegacyRow>>(reply.body),
                        "failed to decode json for legacy log lines");
  return std::vector<ActionLogEntry>(rows.begin(), rows.end());
}

}  // namespace velmor::control
