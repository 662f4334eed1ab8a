// The control manager's settings file, "wcm.config", as the other programs read it.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/record.h"

namespace velmor::installation {

struct NotificationSettings {
  std::string host;
  int64_t port = 0;
  std::string username;
  std::string password;  // Encrypted with the platform key.
  std::string sender;
  std::string recipient;

  static constexpr auto kFields =
      Fields(Field("Host", &NotificationSettings::host), Field("Port", &NotificationSettings::port),
             Field("Username", &NotificationSettings::username),
             Field("Password", &NotificationSettings::password),
             Field("Sender", &NotificationSettings::sender),
             Field("Recipient", &NotificationSettings::recipient));
};

struct MaintenanceSettings {
  int64_t start_time_hour = 0;
  int64_t start_time_minutes = 0;
  int64_t log_save_days = 0;
  int64_t media_save_days = 0;
  int64_t sensor_save_days = 0;
  std::string next_fire_date_time;

  static constexpr auto kFields =
      Fields(Field("StartTimeHour", &MaintenanceSettings::start_time_hour),
             Field("StartTimeMinutes", &MaintenanceSettings::start_time_minutes),
             Field("LogSaveDays", &MaintenanceSettings::log_save_days),
             Field("MediaSaveDays", &MaintenanceSettings::media_save_days),
             Field("SensorSaveDays", &MaintenanceSettings::sensor_save_days),
             Field("NextFireDateTime", &MaintenanceSettings::next_fire_date_time));
};

struct CoordinatorSettings {
  std::string host;      // The coordinator's URL; empty when the hub reports to none.
  std::string password;  // Encrypted with the platform key.

  Result<std::string> DecryptPassword() const;

  static constexpr auto kFields = Fields(Field("Host", &CoordinatorSettings::host),
                                         Field("Password", &CoordinatorSettings::password));
};

struct ControlManagerConfig {
  std::string server_id;  // The hub's identifier.
  NotificationSettings notification;
  MaintenanceSettings maintenance;
  CoordinatorSettings coordinator;

  static constexpr auto kFields = Fields(Field("ServerId", &ControlManagerConfig::server_id),
                                         Field("Notification", &ControlManagerConfig::notification),
                                         Field("Maintenance", &ControlManagerConfig::maintenance),
                                         Field("Coordinator", &ControlManagerConfig::coordinator));
};

// Reads `path`, by default HubSettingsFile(). The file may begin with a byte-order mark.
Result<ControlManagerConfig> LoadControlManagerConfig(std::string_view path = {});

}  // namespace velmor::installation
