#include "services/control/configuration/configuration.h"

#include "base/path.h"

namespace velmor::control {

ManagerConfig ManagerConfig::For(const installation::Service& service, uint16_t http_port) {
  return {service.Host(), http_port, service.Port()};
}

Configuration Configuration::Load() {
  Configuration config;
  const std::string level = config.log.level;
  LoadManagerSettings(config.file.FilePath(), config, "UJSON error");

  // Unlike the device managers, this one always serves every interface and logs from one level.
  config.listen.host.clear();
  config.log.level = level;
  return config;
}

std::string Configuration::AreaLayerDbPath() const { return JoinPath(db.path, db.area_layer); }

std::string Configuration::AssetsDbPath() const { return JoinPath(db.path, db.assets); }

std::string Configuration::SensorDataDbPath() const {
  return JoinPath(sensor.path, sensor.file_name);
}

}  // namespace velmor::control
