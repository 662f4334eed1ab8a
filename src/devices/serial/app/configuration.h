// The settings of the serial port manager, and the files that it takes over from the installation.

#pragma once

#include <cstdint>
#include <string>

#include "platform/daemon/manager_settings.h"
#include "platform/installation/paths.h"
#include "value/record.h"

namespace velmor::serial {

// Below the folder of what an installation ships, and below that of the copies in use.
std::string ShippedPath(std::string_view name);
std::string SettingsPath(std::string_view name);

struct DatabaseSettings {
  std::string path = installation::DataPath("tollick/db");
  std::string file_name = "tollick_reg.db";

  static constexpr auto kFields = Fields(Field("Path", &DatabaseSettings::path),
                                         Field("FileName", &DatabaseSettings::file_name));
};

struct PeerSettings {
  static PeerSettings For(const installation::Service& service) {
    return {service.Host(), service.Port()};
  }

  std::string host;
  uint16_t https_port = 0;

  static constexpr auto kFields =
      Fields(Field("Host", &PeerSettings::host), Field("HttpsPort", &PeerSettings::https_port));
};

struct Peers {
  PeerSettings control_manager = PeerSettings::For(installation::kControlManager);
  PeerSettings trigger_manager = PeerSettings::For(installation::kTriggerManager);

  static constexpr auto kFields = Fields(Field("ControlManager", &Peers::control_manager),
                                         Field("TriggerManager", &Peers::trigger_manager));
};

struct ConfigSettings {
  ConfigFileSettings file{SettingsPath("config"), "TrellConfig%s.json"};
  bool detailed_mode = false;

  static constexpr auto kFields =
      Fields(Embed(&ConfigSettings::file), Field("DetailedMode", &ConfigSettings::detailed_mode));
};

// Each "from" is what the installation ships of the path before it.
struct SerialSettings {
  std::string device_info_command = installation::Path("/opt/loomix/ulmarin");
  std::string device_list = SettingsPath("config/AvailableSerialDevices.json");
  std::string device_list_from = ShippedPath("config/AvailableSerialDevices.json");
  std::string extended_list = SettingsPath("config/ExtendedSerialDevices.json");
  std::string extended_list_from = ShippedPath("config/ExtendedSerialDevices.json");
  std::string formats_folder = SettingsPath("formats");
  std::string formats_from = ShippedPath("formats");

  static constexpr auto kFields =
      Fields(Field("DeviceInfoCommand", &SerialSettings::device_info_command),
             Field("DeviceListJSON", &SerialSettings::device_list),
             Field("DeviceListFrom", &SerialSettings::device_list_from),
             Field("DeviceExtendedListJSON", &SerialSettings::extended_list),
             Field("DeviceExtendedListFrom", &SerialSettings::extended_list_from),
             Field("DeviceFormatsDir", &SerialSettings::formats_folder),
             Field("DeviceFormatsFrom", &SerialSettings::formats_from));
};

struct Configuration {
  static constexpr uint16_t kDefaultHttpPort = 29284;

  // The defaults, and over them the configuration file, which is the shipped one until it is
  // edited.
  static Configuration Load();

  ListenSettings listen = ListenSettings::For(installation::kSerialPortManager, kDefaultHttpPort);
  DatabaseSettings database;
  Peers peers;
  LogSettings log = LogSettings::For("tollick");
  ConfigSettings config;
  SerialSettings serial;

  static constexpr auto kFields =
      Fields(Field("Listen", &Configuration::listen), Field("Db", &Configuration::database),
             Field("Loomix", &Configuration::peers), Field("Log", &Configuration::log),
             Field("Config", &Configuration::config), Field("Serial", &Configuration::serial));
};

// Copies the shipped device list and data descriptions over those in use, and the extended list,
// which users edit, only when there is none. What cannot be copied stays as it is.
void InstallShippedFiles(const SerialSettings& settings);

}  // namespace velmor::serial
