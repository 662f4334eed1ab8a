#include "services/control/settings/routes.h"

#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

constexpr int64_t kLastMinute = 59;

// In both kinds of change, what is absent or null stays as it is.
struct NotificationChange {
  void ApplyTo(installation::NotificationSettings& stored) const {
    stored.host = host.value_or(stored.host);
    stored.port = port.value_or(stored.port);
    stored.username = username.value_or(stored.username);
    stored.password = password.value_or(stored.password);
    stored.sender = sender.value_or(stored.sender);
    stored.recipient = recipient.value_or(stored.recipient);
  }

  std::optional<std::string> host;
  std::optional<int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> sender;
  std::optional<std::string> recipient;

  static constexpr auto kFields =
      Fields(Field("Host", &NotificationChange::host), Field("Port", &NotificationChange::port),
             Field("Username", &NotificationChange::username),
             Field("Password", &NotificationChange::password),
             Field("Sender", &NotificationChange::sender),
             Field("Recipient", &NotificationChange::recipient));
};

// The local hour at that hour of today in UTC. One outside the day rolls over into other days.
int UtcToLocal(int64_t hour) {
  constexpr int64_t kHoursOfYear = 365 * 24;
  const Time moment = Time::Now().Utc().StartOfDay() + std::chrono::hours(hour % kHoursOfYear);
  return moment.Local().Civil().hour;
}

struct MaintenanceChange {
  void ApplyTo(installation::MaintenanceSettings& stored) const {
    if (utc_hour) stored.start_time_hour = UtcToLocal(*utc_hour);
    stored.start_time_minutes = minutes.value_or(stored.start_time_minutes);
    stored.log_save_days = log_days.value_or(stored.log_save_days);
    stored.media_save_days = media_days.value_or(stored.media_save_days);
    stored.sensor_save_days = sensor_days.value_or(stored.sensor_save_days);
  }

  std::optional<int64_t> utc_hour;
  std::optional<int64_t> minutes;
  std::optional<int64_t> log_days;
  std::optional<int64_t> media_days;
  std::optional<int64_t> sensor_days;

  static constexpr auto kFields = Fields(Field("StartTimeHour", &MaintenanceChange::utc_hour),
                                         Field("StartTimeMinutes", &MaintenanceChange::minutes),
                                         Field("LogSaveDays", &MaintenanceChange::log_days),
                                         Field("MediaSaveDays", &MaintenanceChange::media_days),
                                         Field("SensorSaveDays", &MaintenanceChange::sensor_days));
};

// The stored settings with their times in UTC.
struct MaintenanceReply : installation::MaintenanceSettings {
  explicit MaintenanceReply(const MaintenanceSettings& stored) : MaintenanceSettings(stored) {
    const Time next = stored.Next(Time::Now()).Utc();
    start_time_hour = next.Civil().hour;
    start_time_minutes = next.Civil().minute;
    next_fire_date_time = FormatRfc3339Nano(next);
  }

  Value logs_manager;  // Always null: the logs manager keeps its own settings.

  static constexpr auto kFields = Fields(
      MaintenanceSettings::kFields, Field("LogsManagerSettings", &MaintenanceReply::logs_manager));
};

struct CoordinatorBody : installation::CoordinatorSettings {
  static constexpr auto kFields = Fields(Field("Address", &CoordinatorSettings::host),
                                         Field("Password", &CoordinatorSettings::password));
};

http::Response TestCoordinator(const Context& context,
                               const installation::CoordinatorSettings& stored,
                               const CoordinatorLink& link) {
  if (stored.host.empty() || stored.password.empty()) {
    log::Warn("CoordinatorConnectTest: Coordinator url or password is not setting.");
    return JsonReply(std::string("Please set the URL of your Coordinator and enter the password "
                                 "you have set in your Coordinator."),
                     http::kNotFound);
  }

  const Result<bool> admitted = link.TestLogin(context);
  if (!admitted) {
    const int status =
        admitted.Is(kErrCoordinatorLogin) ? http::kUnauthorized : http::kInternalServerError;
    log::Error("CoordinatorConnectTest: Code : {}, ERR : {}", status, admitted.error());
    return ErrorTextReply("ERR : ", admitted.error(), status);
  }
  if (!*admitted) return ErrorTextReply("", Error("Failed to coordinator login."));
  return JsonReply(std::string("OK"));
}

}  // namespace

void AddNotificationRoutes(const http::Router& api, SettingsFile& settings, const Mailer& mailer) {
  http::Router routes = api.Group("/settings/notification");

  routes.Get("", [&settings](http::Request&) { return JsonReply(settings.Get().notification); });

  routes.Put("", [&settings](http::Request& request) -> Result<http::Response> {
    const auto change = TRY(DecodeBody<NotificationChange>(request, kFirstValue));
    TRY(settings.Update([&](ControlManagerConfig& all) { change.ApplyTo(all.notification); }));
    return JsonReply(settings.Get().notification);
  });

  routes.Put("/test", [&mailer](http::Request& request) {
    const Status sent = mailer.SendTestNotificationMail(request.GetContext());
    if (sent) return JsonReply(std::string("OK"));
    log::Error("SendTestNotificationMail {}", sent.error());
    const int status =
        sent.Is(kErrNoNotificationSettings) ? http::kNotFound : http::kInternalServerError;
    return ErrorTextReply("", sent.error(), status);
  });
}

void AddCoordinatorRoutes(const http::Router& api, SettingsFile& settings,
                          const CoordinatorLink& link) {
  http::Router routes = api.Group("/settings/coordinator");

  routes.Get("", [&settings](http::Request&) {
    return JsonReply(CoordinatorBody{settings.Get().coordinator});
  });

  routes.Put("", [&settings](http::Request& request) -> Result<http::Response> {
    auto body = TRY(DecodeBody<CoordinatorBody>(request, kFirstValue));
    if (body.host.empty() || body.password.empty()) {
      body = {};
    } else if (!body.host.ends_with('/')) {
      body.host += '/';
    }
    TRY(settings.Update([&body](ControlManagerConfig& all) { all.coordinator = body; }));
    return JsonReply(body);
  });

  routes.Put("/test", [&settings, &link](http::Request& request) {
    return TestCoordinator(request.GetContext(), settings.Get().coordinator, link);
  });
}

void AddMaintenanceRoutes(const http::Router& api, SettingsFile& settings,
                          Maintenance& maintenance) {
  http::Router routes = api.Group("/settings/maintenance");

  routes.Get("", [&settings](http::Request&) {
    return JsonReply(MaintenanceReply(settings.Get().maintenance));
  });

  routes.Put("", [&settings, &maintenance](http::Request& request) -> Result<http::Response> {
    const auto change = TRY(DecodeBody<MaintenanceChange>(request, kFirstValue));
    if (change.minutes && (*change.minutes < 0 || *change.minutes > kLastMinute)) {
      return ParameterError("StartTimeMinutes", "must be from 0 to 59");
    }

    TRY(settings.Update([&](ControlManagerConfig& all) { change.ApplyTo(all.maintenance); }));
    maintenance.ReloadCronSchedule();
    return JsonReply(MaintenanceReply(settings.Get().maintenance));
  });
}

}  // namespace velmor::control
