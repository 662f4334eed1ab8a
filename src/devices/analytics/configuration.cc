/*
 * Builds the settings in layers: the constructor fills in defaults, Load lays the file over them,
 * and the log level is fixed last.
 */
#include "devices/analytics/configuration.h"

#include "base/path.h"
#include "platform/installation/paths.h"
#include "platform/installation/services.h"

namespace velmor::analytics {
namespace {

// The driver name leads the path: folder "db" and file "ivarserver.db" give
// "sqlite3/db/ivarserver.db".
std::string SqliteDsn(const std::string& folder, const std::string& file) {
  return "sqlite3/" + JoinPath(folder, file);
}

}  // namespace

std::string DatabaseSettings::ServersDsn() const { return SqliteDsn(path, file_name); }
std::string DatabaseSettings::BindingsDsn() const { return SqliteDsn(path, bound_file_name); }

std::string DataKindFileSettings::FilePath() const { return JoinPath(path, file_name); }

Configuration::Configuration()
    : listen(ListenSettings::For(installation::kImageProcessingManager, kDefaultHttpPort)),
      database{installation::DataPath("lumbrack/db")},
      log(LogSettings::For("lumbrack")),
      config{installation::ConfigPath("lumbrack/conf"), "config%s.json"},
      trigger{installation::kTriggerManager.Host(), installation::kTriggerManager.Port()},
      data_kind{installation::ConfigPath("lumbrack/conf")} {
  listen.host.clear();  // Cameras and servers post from the network.
}

Configuration Configuration::Load() {
  Configuration configuration;
  // The path comes from the defaults, so a Config section inside the file does not change which
  // file this call reads.
  LoadManagerSettings(configuration.config.FilePath(), configuration);
  // Must follow the load, or a level in the file would win.
  configuration.log.level = "INFO";
  return configuration;
}

}  // namespace velmor::analytics
