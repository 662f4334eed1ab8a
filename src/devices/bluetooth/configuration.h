// The settings of the Bluetooth manager, from "BleConfig.json" over the built-in defaults, and the
// merge of the shipped file into it at every start.

#pragma once

#include <cstdint>
#include <string>

#include "platform/daemon/manager_settings.h"
#include "platform/installation/services.h"
#include "value/record.h"

namespace velmor::ble {

struct DatabaseSettings {
  std::string path;
  std::string file_name = "wembrel_reg.db";

  std::string FilePath() const;

  static constexpr auto kFields = Fields(Field("Path", &DatabaseSettings::path),
                                         Field("FileName", &DatabaseSettings::file_name));
};

struct PeerSettings {
  static PeerSettings For(const installation::Service& service, uint16_t http_port = 0) {
    return {service.Host(), http_port, service.Port()};
  }

  std::string host;
  uint16_t http_port = 0;  // Not used.
  uint16_t https_port = 0;

  static constexpr auto kFields =
      Fields(Field("Host", &PeerSettings::host), Field("HttpPort", &PeerSettings::http_port),
             Field("HttpsPort", &PeerSettings::https_port));
};

struct Peers {
  PeerSettings control_manager = PeerSettings::For(installation::kControlManager, 29280);
  PeerSettings trigger_manager = PeerSettings::For(installation::kTriggerManager);

  static constexpr auto kFields = Fields(Field("ControlManager", &Peers::control_manager),
                                         Field("TriggerManager", &Peers::trigger_manager));
};

struct ConfigSettings {
  ConfigFileSettings file;
  std::string default_from;  // The shipped file, merged into the one in use.

  static constexpr auto kFields =
      Fields(Embed(&ConfigSettings::file), Field("DefaultFrom", &ConfigSettings::default_from));
};

struct BluetoothSettings {
  std::string hci = "hci0";  // Kept for the file's sake: the adapter is always the default one.

  static constexpr auto kFields = Fields(Field("HCI", &BluetoothSettings::hci));
};

struct Configuration {
  static constexpr uint16_t kDefaultHttpPort = 29286;

  Configuration();

  // The defaults, with the shipped file merged into the file in use, and that read over them.
  static Configuration Load();

  ListenSettings listen;
  DatabaseSettings database;
  Peers peers;
  LogSettings log;
  ConfigSettings config;
  BluetoothSettings bluetooth;

  static constexpr auto kFields = Fields(
      Field("Listen", &Configuration::listen), Field("Db", &Configuration::database),
      Field("Loomix", &Configuration::peers), Field("Log", &Configuration::log),
      Field("Config", &Configuration::config), Field("Bluetooth", &Configuration::bluetooth));
};

// Adds to `destination` each top-level member of `source` that it lacks, and writes it again,
// compact and with its keys sorted; copies `source` when there is no `destination`, and does
// nothing without its folder. Nothing is written when either file is not a JSON object, or when
// `source` is no regular file of at most kLargestSharedSettingsFile bytes.
Status MergeShippedConfig(const std::string& source, const std::string& destination);

}  // namespace velmor::ble
