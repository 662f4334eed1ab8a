#include "services/control/coordinator/coordinator_link.h"

#include <algorithm>

#include "base/file.h"
#include "base/text.h"
#include "platform/coordinator/client.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "platform/installation/version.h"
#include "platform/proxy/proxy_config.h"
#include "platform/rest/replies.h"
#include "services/control/replies/errors.h"

namespace velmor::control {
namespace {

constexpr Duration kRequestTimeout = 50s;
constexpr Duration kHandshakeTimeout = 5s;

// The coordinator tells most refusals in this form, under the HTTP status 200.
struct Envelope {
  std::string Verdict() const { return fmt::format("code:{}. {}", code.value_or(0), message); }

  std::optional<int> code;
  std::string message;

  static constexpr auto kFields =
      Fields(Field("code", &Envelope::code), Field("message", &Envelope::message));
};

struct BusinessCalendar {
  std::string id;
  std::string name;
  std::string updated_at;
  bool deleted = false;
  RawJson business_days;

  static constexpr auto kFields =
      Fields(Field("uuid", &BusinessCalendar::id), Field("name", &BusinessCalendar::name),
             Field("updatedAt", &BusinessCalendar::updated_at),
             Field("deleted", &BusinessCalendar::deleted),
             Field("businessDays", &BusinessCalendar::business_days));
};

struct CalendarResponse {
  std::vector<BusinessCalendar> calendars;

  static constexpr auto kFields = Fields(Field("response", &CalendarResponse::calendars));
};

struct LoginRequest {
  std::string hub_id;
  std::string password;
  std::string encrypted_password;
  std::string version{installation::BuildVersion()};

  static constexpr auto kFields =
      Fields(Field("userName", &LoginRequest::hub_id), Field("password", &LoginRequest::password),
             Field("encpwd", &LoginRequest::encrypted_password),
             Field("velmorVersion", &LoginRequest::version), Field("vssId", &LoginRequest::hub_id));
};

template <typename T>
Result<T> DecodeReply(std::string_view body) {
  return TRY(json::DecodeFirst<T>(body), "failed to decode error. Error ");
}

void Apply(const BusinessCalendar& calendar, const CalendarStore& store) {
  const auto upsert = [&]() -> Status {
    return store.Upsert(calendar.id, calendar.name, TRY(json::Encode(calendar)) + "\n");
  };
  const Status applied = calendar.deleted ? store.Delete(calendar.id, calendar.name) : upsert();
  if (!applied) {
    log::Error("Failed to {} BizCal. err = {}", calendar.deleted ? "delete" : "upsert",
               applied.error());
  }
}

}  // namespace

CoordinatorLink::CoordinatorLink(const SettingsFile& settings, const CalendarStore& calendars)
    : settings_(settings),
      calendars_(calendars),
      http_(coordinator::CoordinatorOptions({.proxy = GlobalProxy(),
                                             .timeout = kRequestTimeout,
                                             .handshake_timeout = kHandshakeTimeout})) {}

Status CoordinatorLink::SendStatus(const Context& context, const coordinator::VssStatus& status) {
  std::string report =
      TRY(Logged(json::Encode(coordinator::StatusReport{settings_.Get().server_id, status})));
  const std::string reply = TRY(Logged(Call(context, "updateServerStatus", std::move(report))));
  const std::string latest =
      TRY(Logged(DecodeReply<coordinator::StatusAnswer>(reply))).calendars_updated_at;

  std::unique_lock lock(mutex_);
  const std::string since = calendars_updated_at_;
  lock.unlock();
  if (latest <= since) return {};

  log::Info("Calendar last updated at {}.", latest);
  TRY(Logged(UpdateCalendars(context, since)));
  lock.lock();
  calendars_updated_at_ = std::max(calendars_updated_at_, latest);
  return {};
}

Result<bool> CoordinatorLink::TestLogin(const Context& context) const {
  const auto log_in = [&](const LoginRequest& login) -> Result<Envelope> {
    const http::Reply reply = TRY(Post(context, "login", TRY(json::Encode(login))));
    if (reply.status != http::kOk) return Errorf("login response: {}", reply.StatusText());
    return TRY(json::DecodeFirst<Envelope>(reply.body), "login response");
  };

  const ControlManagerConfig settings = settings_.Get();
  const std::string password = TRY(settings.coordinator.DecryptPassword());
  const std::string encrypted = TRY(installation::EncryptWebLoginPassword(password));
  Envelope answer = TRY(log_in({.hub_id = settings.server_id, .encrypted_password = encrypted}));

  // So answers a coordinator that does not know the encrypted form.
  if (answer.code == http::kBadRequest) {
    answer = TRY(log_in({.hub_id = settings.server_id, .password = password}));
  }

  if (!answer.code || answer.code == http::kOk) return answer.code.has_value();
  const Error failure = Errorf("login response: {}", answer.Verdict());
  const bool refused = answer.code == http::kUnauthorized || answer.code == http::kForbidden;
  return refused ? failure.WithKind(kErrCoordinatorLogin) : failure;
}

Status CoordinatorLink::UpdateCalendars(const Context& context, const std::string& since) const {
  const Object request{{"hubId", settings_.Get().server_id}, {"since", since}};
  const std::string reply = TRY(Call(context, "getBizCal", TRY(json::Encode(request))));
  const auto changed = TRY(DecodeReply<CalendarResponse>(reply));
  for (const BusinessCalendar& calendar : changed.calendars) Apply(calendar, calendars_);
  return {};
}

Result<std::string> CoordinatorLink::Call(const Context& context, std::string_view operation,
                                          std::string body) const {
  const std::string subject = TRY(installation::StatusSubject()) + settings_.Get().server_id;
  http::Headers headers;
  headers.Set(coordinator::kTokenHeader, coordinator::GenerateOneTimeToken(subject));

  const std::string failed = fmt::format("Failed to connect coordinator {} api.", operation);
  Result<http::Reply> reply = Post(context, operation, std::move(body), std::move(headers));
  if (!reply) return Errorf("{} err = {}", failed, reply.error());
  if (reply->status != http::kOk) return Errorf("{} code:{}.", failed, reply->status);

  const auto envelope = TRY(DecodeReply<Envelope>(reply->body));
  if (envelope.code.value_or(http::kOk) != http::kOk) {
    return Errorf("{} {}", failed, envelope.Verdict());
  }
  return std::move(reply->body);
}

Result<http::Reply> CoordinatorLink::Post(const Context& context, std::string_view operation,
                                          std::string body, http::Headers headers) const {
  const std::string host = settings_.Get().coordinator.host;
  headers.Set("Content-Type", kJsonContentType);
  // The coordinator may be the administration service of this very machine, whose certificate
  // need not name the address in the settings file and may be replaced at any time: each request
  // reads it afresh, and only as a regular file, so that a pipe at its name holds no call.
  return http_.Fetch(context, {.method = "POST",
                               .url = fmt::format("{}/api/{}", TrimSuffix(host, "/"), operation),
                               .headers = std::move(headers),
                               .body = std::move(body),
                               .loopback_certificate =
                                   ReadRegularFile(installation::AdministrationCertificateFile(),
                                                   installation::kLargestSharedSettingsFile)
                                       .value_or("")});
}

}  // namespace velmor::control
