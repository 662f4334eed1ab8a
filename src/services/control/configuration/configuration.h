// The control manager's process configuration: where its files lie, which ports it serves and where
// the other managers are. It is read once, at the start, from "config.json" over these defaults.

#pragma once

#include <cstdint>
#include <string>

#include "platform/daemon/manager_settings.h"
#include "platform/installation/paths.h"
#include "platform/installation/services.h"
#include "value/record.h"

namespace velmor::control {

// Another manager. Only its HTTPS port is ever dialled.
struct ManagerConfig {
  static ManagerConfig For(const installation::Service& service, uint16_t http_port = 0);

  std::string host;
  uint16_t http_port = 0;
  uint16_t https_port = 0;

  static constexpr auto kFields =
      Fields(Field("Host", &ManagerConfig::host), Field("HttpPort", &ManagerConfig::http_port),
             Field("HttpsPort", &ManagerConfig::https_port));
};

struct AuthConfig {
  bool use_external_auth = false;  // As at the start; ExternalAuth has the current value.

  static constexpr auto kFields = Fields(Field("UseExternalAuth", &AuthConfig::use_external_auth));
};

struct ClientConfig {
  bool use_client_certificates = false;
  std::string cert_path = installation::ConfigPath("clientcert");

  static constexpr auto kFields =
      Fields(Field("UseClientCertificates", &ClientConfig::use_client_certificates),
             Field("CertPath", &ClientConfig::cert_path));
};

struct DatabaseConfig {
  std::string path = installation::DataPath("marbeck/db");
  std::string file_name = "marbeck_reg.db";  // Never opened.
  std::string area_layer = "layout.db";
  std::string assets = "layout_assets.db";

  static constexpr auto kFields = Fields(
      Field("Path", &DatabaseConfig::path), Field("FileName", &DatabaseConfig::file_name),
      Field("AreaLayer", &DatabaseConfig::area_layer), Field("Assets", &DatabaseConfig::assets));
};

struct FolderConfig {
  std::string path;

  static constexpr auto kFields = Fields(Field("Path", &FolderConfig::path));
};

struct SensorConfig {
  std::string path = installation::DataPath("kindrel/db");
  std::string file_name = "sensordata.db";

  static constexpr auto kFields =
      Fields(Field("Path", &SensorConfig::path), Field("FileName", &SensorConfig::file_name));
};

struct ModelConfig {
  std::string dir = installation::DataPath("pellory/models");

  static constexpr auto kFields = Fields(Field("Dir", &ModelConfig::dir));
};

struct DataKindsConfig {
  std::string dsn = "sqlite3/" + installation::DataPath("marbeck/db/datakinds.db");

  static constexpr auto kFields = Fields(Field("DBPath", &DataKindsConfig::dsn));
};

struct TriggerManagerConfig {
  ManagerConfig address = ManagerConfig::For(installation::kTriggerManager);
  std::string events_dsn = "file(.json)/" + installation::TriggerSourceFolder() + "/events";
  std::string timers_dsn = "file(.json)/" + installation::TriggerSourceFolder() + "/timers";
  std::string calendars_dsn = "file(.json)/" + installation::TriggerSourceFolder() + "/calendars";

  // "EvnetsDsn" is how existing files spell it.
  static constexpr auto kFields = Fields(
      Embed(&TriggerManagerConfig::address), Field("EvnetsDsn", &TriggerManagerConfig::events_dsn),
      Field("TimersDsn", &TriggerManagerConfig::timers_dsn),
      Field("CalendarsDsn", &TriggerManagerConfig::calendars_dsn));
};

struct ActionManagerConfig {
  ManagerConfig address = ManagerConfig::For(installation::kActionManager);
  std::string actions_dsn = "file(.acs)/" + installation::ActionSourceFolder();
  std::string actions_dir = installation::ActionSourceFolder();
  std::string backup_dir = installation::DataPath("doverin/backup");
  std::string data_dir = installation::ActionDataFolder();
  std::string id_map_path = installation::IdMapFile();
  std::string id_map_dir = installation::DataPath("doverin/devices");
  std::string base_properties_dsn = "file(.basp)/" + installation::ActionBaseFolder();

  static constexpr auto kFields = Fields(
      Embed(&ActionManagerConfig::address), Field("ActionsDsn", &ActionManagerConfig::actions_dsn),
      Field("ActionsDir", &ActionManagerConfig::actions_dir),
      Field("BackupDir", &ActionManagerConfig::backup_dir),
      Field("DataDir", &ActionManagerConfig::data_dir),
      Field("IDMapPath", &ActionManagerConfig::id_map_path),
      Field("IDMapDir", &ActionManagerConfig::id_map_dir),
      Field("BasePropertiesDsn", &ActionManagerConfig::base_properties_dsn));
};

struct Configuration {
  // The defaults, overlaid with as much of the file as can be read.
  static Configuration Load();

  std::string AreaLayerDbPath() const;
  std::string AssetsDbPath() const;
  std::string SensorDataDbPath() const;

  ListenSettings listen = ListenSettings::For(installation::kControlManager, 29280);
  AuthConfig auth;
  ClientConfig client;
  DatabaseConfig db;
  FolderConfig images{installation::DataPath("marbeck/images")};
  ManagerConfig video_manager = ManagerConfig::For(installation::kVideoManager, 29288);
  ManagerConfig bluetooth_manager = ManagerConfig::For(installation::kBluetoothManager, 29286);
  ManagerConfig serial_port_manager = ManagerConfig::For(installation::kSerialPortManager, 29284);
  ManagerConfig ivar_manager = ManagerConfig::For(installation::kImageProcessingManager, 29287);
  ManagerConfig mqtt_manager = ManagerConfig::For(installation::kMqttManager);
  ManagerConfig app_service = ManagerConfig::For(installation::kAppService);
  LogSettings log = LogSettings::For("marbeck");
  ConfigFileSettings file{installation::ConfigPath("marbeck/conf"), "config%s.json"};
  FolderConfig media{installation::DataPath("mediadata")};
  SensorConfig sensor;
  ModelConfig model;
  DataKindsConfig data_kinds;
  TriggerManagerConfig trigger_manager;
  ActionManagerConfig action_manager;

  static constexpr auto kFields = Fields(
      Field("Listen", &Configuration::listen), Field("Auth", &Configuration::auth),
      Field("Client", &Configuration::client), Field("Db", &Configuration::db),
      Field("Images", &Configuration::images), Field("VideoManager", &Configuration::video_manager),
      Field("BluetoothManager", &Configuration::bluetooth_manager),
      Field("SerialPortManager", &Configuration::serial_port_manager),
      Field("IVARManager", &Configuration::ivar_manager),
      Field("MQTTManager", &Configuration::mqtt_manager),
      Field("Ferrodin", &Configuration::app_service), Field("Log", &Configuration::log),
      Field("Config", &Configuration::file), Field("Media", &Configuration::media),
      Field("Sensor", &Configuration::sensor), Field("Model", &Configuration::model),
      Field("DataKinds", &Configuration::data_kinds),
      Field("TriggerManager", &Configuration::trigger_manager),
      Field("ActionManager", &Configuration::action_manager));
};

}  // namespace velmor::control
