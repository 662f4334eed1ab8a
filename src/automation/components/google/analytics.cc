#include <mutex>

#include "automation/components/google/kinds.h"
#include "automation/web/component_requests.h"
#include "automation/web/services.h"
#include "net/http/media_type.h"
#include "net/query.h"
#include "platform/log/allowance.h"
#include "value/json.h"

namespace velmor::action {
namespace {

constexpr int64_t kDefaultTimeoutMs = 60000;
constexpr std::string_view kSendFailure = "Failed to send Google Analytics request";

Result<net::Query> Hit(const Properties& properties) {
  std::string version = properties.GetStringDefault("Version", "1");
  std::string tracking_id = TRY(properties.GetStringRequired("TrackingId"));
  std::string client_id = TRY(properties.GetStringRequired("ClientId"));
  std::string event_category = TRY(properties.GetStringRequired("EventCategory"));
  std::string event_action = TRY(properties.GetStringRequired("EventAction"));
  net::Query hit{{"v", std::move(version)},       {"tid", std::move(tracking_id)},
                 {"cid", std::move(client_id)},   {"ec", std::move(event_category)},
                 {"ea", std::move(event_action)}, {"t", "event"}};
  if (std::string label = properties.GetStringDefault("EventLabel"); !label.empty()) {
    hit.Set("el", std::move(label));
  }
  hit.Set("ev", std::to_string(properties.GetIntDefault("EventValue", 1)));
  return hit;
}

// Writes the validation server's verdict to the run's log.
Status LogVerdict(const Helper& helper, const std::string& body) {
  const Value answer =
      TRY(json::Parse(body), "Failed to jsonify the Google Analytics debug response");
  const Value& first = answer["hitParsingResult"].At(0);
  const Value& valid = first["valid"];
  const Value& messages = first["parserMessage"];
  if (!first.IsObject() || !valid.IsBool() || !messages.IsList()) {
    return Error("invalid Google Analytics debug response");
  }

  // The lines of one verdict stay together. A server that answers with more messages than a hit
  // can earn writes the first of them, not an entry for each.
  static std::mutex log_mutex;
  const std::lock_guard lock(log_mutex);
  helper.Log().Info("R valid {}", *valid.IfBool());
  log::EntryAllowance allowance;
  for (const Value& message : messages.Elements()) {
    const Value& type = message["messageType"];
    const Value& description = message["description"];
    const Value& parameter = message["parameter"];
    if (!type.IsText() || !description.IsText() || !parameter.IsText()) continue;
    if (!allowance.Take()) continue;
    helper.Log().Info("R messageType {}", *type.IfText());
    helper.Log().Info("R description {}", *description.IfText());
    helper.Log().Info("R parameter {}", *parameter.IfText());
  }
  if (allowance.LeftOut() > 0) {
    helper.Log().Info("... and {} more parser messages not shown", allowance.LeftOut());
  }
  return {};
}

}  // namespace

Outcome GoogleAnalyticsSendEvent(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const net::Query hit = TRY(Hit(properties));
  const int64_t timeout = properties.GetIntDefault("Timeout", kDefaultTimeoutMs);
  const bool debug = properties.GetBoolDefault("DebugMode", false);

  web::Request request = web::NewRequest(
      helper, "POST",
      fmt::format("{}{}/collect", web::kServices.google_analytics, debug ? "/debug" : ""));
  request.timeout = timeout > 0 ? timeout * 1ms : 0s;
  request.follow_redirects = false;
  request.SetHeader("User-Agent", "velmor/4");
  request.SetHeader("Content-Type", std::string(http::kUrlEncodedFormType));
  request.body = hit.Encode();

  http::StreamedReply reply = TRY(web::Send(helper.GetContext(), request), "{}", kSendFailure);
  if (!reply.IsSuccess()) {
    return Errorf("{}: status code : {}", kSendFailure, reply.status);
  }
  const std::string body =
      TRY(ReadAll(*reply.body), "Failed to read Google Analytics response body");
  if (debug) TRY(LogVerdict(helper, body));
  return NewPayload(input.GetPayload());
}

}  // namespace velmor::action
