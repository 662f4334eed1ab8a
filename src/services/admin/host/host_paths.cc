#include "services/admin/host/host_paths.h"

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/program_path.h"
#include "platform/installation/paths.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kDefaultCoordCertDir = "/etc/opt/coordinator/cert";

}  // namespace

std::string BinDir() {
  std::string named = GetEnvironment("BINDIR");
  if (!named.empty()) return named;
  return ProgramFolder().value_or(".");
}

std::string HostRoot() { return installation::Path("/host-root"); }

std::string HostPath(std::string_view path) { return JoinPath(HostRoot(), path); }

std::string HomeDir() { return HostPath("home/velmor"); }

std::string LoomixDir() { return JoinPath(HomeDir(), "loomixrepo4"); }

std::string BackupDir() { return JoinPath(HomeDir(), "vhbackup"); }

std::string LoomixLogDir() { return installation::LogPath(); }

std::string CmDataDir() { return installation::DataPath("resolan"); }

std::string CmConfDir() { return CmDataDir(); }

std::string ClientCertDir() { return installation::ConfigPath("clientcert"); }

std::string ProxyConfFile() { return installation::ProxyFile(); }

std::string SensorDataDB() { return installation::ReadingStoreFile(); }

std::string CoordCertDir() {
  std::string named = GetEnvironment("COORDINATOR_CERT_DIR");
  return !named.empty() ? named : installation::Path(kDefaultCoordCertDir);
}

std::string CoordConfFile() {
  return JoinPath(installation::Path(kDefaultCoordCertDir), "config.json");
}

std::string MarbeckConfFile() { return installation::ConfigPath("marbeck/conf/config.json"); }

std::string WcmConfFilepath() { return installation::HubSettingsFile(); }

std::string BleConfFilepath() { return installation::ConfigPath("wembrel/config/BleConfig.json"); }

std::string IdmapJSONFilepath() { return installation::IdMapFile(); }

std::string IdmapLayoutJSONFilepath() {
  return JoinPath(FolderName(IdmapJSONFilepath()), "idmapLayout.json");
}

std::string SystemdUnitDir() { return installation::Path("/lib/systemd/system"); }

Status PrepareHostPaths() {
  if (Result<std::string> own = ProgramFolder(); !own) {
    return own.error().Wrap("cannot find the program's own folder");
  }
  const std::string folder = CmConfDir();
  if (FolderExists(folder)) return {};
  return MakeFolders(folder, 0744);
}

}  // namespace velmor::admin
