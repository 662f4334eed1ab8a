// The hub's settings file, "wcm.config". The control manager keeps it; other programs read it.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "value/record.h"

namespace velmor::installation {

struct NotificationSettings {
  // Whether every member is filled in, so that mail can be sent.
  bool IsSet() const;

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
  // The first start of the daily maintenance that does not lie before `now`, in the zone of `now`.
  Time Next(const Time& now) const;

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

struct FileSystemBrowsingSettings {
  bool CanWriteInFullAccess() const { return full_access && full_access_write; }

  bool full_access = false;
  bool full_access_write = false;

  static constexpr auto kFields =
      Fields(Field("FullAccess", &FileSystemBrowsingSettings::full_access),
             Field("FullAccessWrite", &FileSystemBrowsingSettings::full_access_write));
};

struct ControlManagerConfig {
  std::string server_id;  // The hub's identifier.
  NotificationSettings notification;
  MaintenanceSettings maintenance;
  CoordinatorSettings coordinator;
  FileSystemBrowsingSettings file_system_browsing;

  static constexpr auto kFields =
      Fields(Field("ServerId", &ControlManagerConfig::server_id),
             Field("Notification", &ControlManagerConfig::notification),
             Field("Maintenance", &ControlManagerConfig::maintenance),
             Field("Coordinator", &ControlManagerConfig::coordinator),
             Field("FileSystemBrowsing", &ControlManagerConfig::file_system_browsing));
};

// Reads `path`, by default HubSettingsFile(). The file may begin with a byte-order mark.
Result<ControlManagerConfig> LoadControlManagerConfig(std::string_view path = {});

// The hub's identifier from the settings file; an empty one fails with "missing ServerID (HubID)".
Result<std::string> GetHubIdFromSettings(std::string_view path = {});

}  // namespace velmor::installation
