// Where an installation keeps its files. With LOOMIX_ROOT=DIR every built-in path lies below DIR,
// so that several hubs can run side by side. Paths from options and settings are taken as they are.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::installation {

// Where the built-in absolute `path` lies in this installation.
std::string Path(std::string_view path);

// Whether LOOMIX_ROOT has moved the installation. Such a hub must leave the real host alone: its
// services, network, passwords and power.
bool IsRootMoved();

// Below /etc/loomix, /var/opt/loomix and /var/log/loomix; the folder itself for an empty `name`.
std::string ConfigPath(std::string_view name = {});
std::string DataPath(std::string_view name = {});
std::string LogPath(std::string_view name = {});

// "/var/log/loomix/PROGRAM-%s.log", where the date takes the place of "%s".
std::string LogFilePattern(std::string_view program);

// The certificate that every manager serves, and that local clients trust.
inline std::string CertificateFolder() { return ConfigPath("cert"); }
inline constexpr std::string_view kCertificateName = "loomix.crt";
inline constexpr std::string_view kCertificateKeyName = "loomix.key";
std::string CertificateFile();
std::string CertificateKeyFile();

// The certificate of the administration service, which it may replace at any time. Control
// managers accept it from a loopback peer whatever name it holds: the service is reached there
// as "localhost" or by address.
inline std::string AdministrationCertificateFile() {
  return Path("/etc/opt/coordinator/cert/coordinator.crt");
}

// What one program writes and others read. Their folders are written by more than one program, so
// they are read as shared files, within this bound.
inline constexpr uint64_t kLargestSharedSettingsFile = 8 * 1024 * 1024;
inline std::string HubSettingsFile() { return ConfigPath("marbeck/conf/wcm.config"); }
inline std::string ProxyFile() { return DataPath("conf/proxy.conf"); }
inline std::string AppSourceFolder() { return DataPath("apps"); }
inline std::string ActionSourceFolder() { return DataPath("doverin/actions"); }
inline std::string ActionBaseFolder() { return DataPath("doverin/bases"); }
inline std::string ActionDataFolder() { return DataPath("doverin/data"); }
inline std::string ActionPluginFolder() { return DataPath("doverin/plugin"); }
inline std::string IdMapFile() { return DataPath("doverin/devices/idmap.json"); }
inline std::string TriggerSourceFolder() { return DataPath("kindrel/triggers"); }
inline std::string ReadingStoreFile() { return DataPath("kindrel/db/sensordata.db"); }

}  // namespace velmor::installation
