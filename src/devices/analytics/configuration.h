// The settings of the video-analytics server manager, from "config.json" over the built-in
// defaults.

#pragma once

#include <cstdint>
#include <string>

#include "platform/daemon/manager_settings.h"
#include "value/record.h"

namespace velmor::analytics {

struct DatabaseSettings {
  std::string path;
  std::string file_name = "ivarserver.db";
  std::string bound_file_name = "virtualdevice.db";

  // The storage DSNs of the servers and cameras, and of the virtual servers.
  std::string ServersDsn() const;
  std::string BindingsDsn() const;

  static constexpr auto kFields = Fields(
      Field("Path", &DatabaseSettings::path), Field("FileName", &DatabaseSettings::file_name),
      Field("BoundDbFileName", &DatabaseSettings::bound_file_name));
};

struct TriggerSettings {
  std::string host;
  uint16_t port = 0;

  static constexpr auto kFields =
      Fields(Field("Host", &TriggerSettings::host), Field("Port", &TriggerSettings::port));
};

// Only named in a message: the data kinds are built in.
struct DataKindFileSettings {
  std::string path;
  std::string file_name = "DataKind.json";

  std::string FilePath() const;

  static constexpr auto kFields = Fields(Field("Path", &DataKindFileSettings::path),
                                         Field("FileName", &DataKindFileSettings::file_name));
};

struct Configuration {
  static constexpr uint16_t kDefaultHttpPort = 29298;

  Configuration();

  // The defaults, and the file of Config over them. A value of the wrong type keeps its default,
  // and the level of the log is always INFO.
  static Configuration Load();

  ListenSettings listen;
  DatabaseSettings database;
  LogSettings log;
  ConfigFileSettings config;
  TriggerSettings trigger;
  DataKindFileSettings data_kind;

  static constexpr auto kFields = Fields(
      Field("Listen", &Configuration::listen), Field("Db", &Configuration::database),
      Field("Log", &Configuration::log), Field("Config", &Configuration::config),
      Field("Trigger", &Configuration::trigger), Field("DataKind", &Configuration::data_kind));
};

}  // namespace velmor::analytics
