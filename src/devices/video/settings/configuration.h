// The configuration of the video manager: built-in defaults, two environment switches, and the
// JSON file that completes them, read once per process.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/daemon/manager_settings.h"
#include "platform/installation/paths.h"
#include "value/record.h"

namespace velmor::video {

inline constexpr std::string_view kProgramName = "pellory";

struct MediaSettings {
  std::string dir = installation::DataPath("mediadata");  // Pictures, recordings, the input folder.
  bool purge_old_files = false;
  int64_t max_image_kept_per_device = 50;
  int64_t max_video_kept_per_device = 10;
  bool draw_inference_as_copy = false;

  static constexpr auto kFields = Fields(
      Field("Dir", &MediaSettings::dir), Field("PurgeOldFiles", &MediaSettings::purge_old_files),
      Field("MaxImageKeptPerDevice", &MediaSettings::max_image_kept_per_device),
      Field("MaxVideoKeptPerDevice", &MediaSettings::max_video_kept_per_device),
      Field("DrawInferenceAsCopy", &MediaSettings::draw_inference_as_copy));
};

struct ModelSettings {
  std::string dir = installation::DataPath("pellory/models");

  static constexpr auto kFields = Fields(Field("Dir", &ModelSettings::dir));
};

struct DatabaseSettings {
  std::string path = installation::DataPath("pellory/db");
  std::string file_name = "pellory_reg.db";

  static constexpr auto kFields = Fields(Field("Path", &DatabaseSettings::path),
                                         Field("FileName", &DatabaseSettings::file_name));
};

struct PeerAddress {
  static PeerAddress For(const installation::Service& service) {
    return {service.Host(), service.Port()};
  }

  std::string host;
  uint16_t port = 0;

  static constexpr auto kFields =
      Fields(Field("Host", &PeerAddress::host), Field("Port", &PeerAddress::port));
};

struct PeerSettings {
  PeerAddress control_manager = PeerAddress::For(installation::kControlManager);
  PeerAddress trigger_manager = PeerAddress::For(installation::kTriggerManager);

  static constexpr auto kFields = Fields(Field("ControlManager", &PeerSettings::control_manager),
                                         Field("TriggerManager", &PeerSettings::trigger_manager));
};

struct Configuration {
  static constexpr uint16_t kDefaultHttpPort = 29288;

  // The configuration of this process, built by the first call; concurrent first calls wait for
  // that one build. The record never changes afterwards.
  static const Configuration& Get();

  // Builds a configuration afresh: defaults, then the environment switches, then the file, which
  // wins only for the keys that it holds. Problems with the file are told on standard output.
  static Configuration Load();

  std::string ConfigFilePath() const { return config.FilePath(); }
  std::string DbFilePath() const;
  std::string LogFilePath() const { return log.FilePath(); }

  ListenSettings listen = ListenSettings::For(installation::kVideoManager, kDefaultHttpPort);
  MediaSettings media;
  ModelSettings model;
  DatabaseSettings database;
  PeerSettings peers;
  LogSettings log = {installation::LogPath(), "pellory-%s.log", "info"};
  // Only the built-in value finds the file; the file's own "Config" changes nothing for the load.
  ConfigFileSettings config{installation::ConfigPath("pellory/conf"), "config%s.json"};

  static constexpr auto kFields =
      Fields(Field("Listen", &Configuration::listen), Field("Media", &Configuration::media),
             Field("Model", &Configuration::model), Field("Db", &Configuration::database),
             Field("Loomix", &Configuration::peers), Field("Log", &Configuration::log),
             Field("Config", &Configuration::config));
};

// The variable's value as a flag: "1", "t", "T", "TRUE", "true" and "True" or the same forms of
// false. Nothing when it is unset, empty or anything else.
std::optional<bool> EnvironmentFlag(std::string_view name);

}  // namespace velmor::video
