/*
 * Builds the settings in layers, each writing over the one before, and keeps one result for the
 * process in a local static. A switch that cannot be read as a flag leaves the default as it is,
 * without a message.
 */
#include "devices/video/settings/configuration.h"

#include "base/environment.h"
#include "base/numbers.h"
#include "base/path.h"

namespace velmor::video {

std::optional<bool> EnvironmentFlag(std::string_view name) {
  return ToOptional(ParseBool(GetEnvironment(name)));
}

Configuration Configuration::Load() {
  Configuration configuration;
  if (const std::optional<bool> purge = EnvironmentFlag("VIDEOMANAGER_FILEPURGE")) {
    configuration.media.purge_old_files = *purge;
  }
  if (const std::optional<bool> copy = EnvironmentFlag("VIDEOMANAGER_INFERENCE_IMAGE_COPY")) {
    configuration.media.draw_inference_as_copy = *copy;
  }
  // Copied before the load, which writes into `configuration`, its `config` included.
  const ConfigFileSettings built_in = configuration.config;
  LoadManagerSettings(built_in.FilePath(), configuration);
  return configuration;
}

const Configuration& Configuration::Get() {
  static const Configuration configuration = Load();
  return configuration;
}

std::string Configuration::DbFilePath() const {
  return JoinPath(database.path, database.file_name);
}

}  // namespace velmor::video
