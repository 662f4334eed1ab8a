// Where the administration service finds its own files, those of the other managers that it reads
// or writes, and the host's. Every built-in path follows the installation's root, "/host-root"
// (the host's root file system as the service's container sees it) included; BINDIR is taken as
// it is. The environment does not change while the service runs, so each call gives the same path.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::admin {

// The program folder: BINDIR when it is set and not empty, else the folder of this program. The
// hub's scripts lie here.
std::string BinDir();

// The host's root file system, and `path` inside it: HostPath("etc/crontab").
std::string HostRoot();
std::string HostPath(std::string_view path);

// The host account's home, seen through the host root: the hub's compose file and backups.
std::string HomeDir();
// The hub software's repository below the home, which a backup archives.
std::string LoomixDir();
// The backup folder, "vhbackup" in the home: backup archives, uploads and support logs.
std::string BackupDir();
// The log folder of every manager.
std::string LoomixLogDir();
// The service's data folder: its settings record, the push state and the network state files.
std::string CmDataDir();
// The service's configuration folder, the same folder as CmDataDir(): "shutdown.conf", the backup
// state, "certnames.dat" and the access-point files.
std::string CmConfDir();
// The client certificates that the control manager accepts.
std::string ClientCertDir();
// The proxy settings of every manager.
std::string ProxyConfFile();
// The trigger manager's reading store, which the readings push reads.
std::string SensorDataDB();
// The folder of the service's server certificate: COORDINATOR_CERT_DIR, else the default.
std::string CoordCertDir();
// "config.json" of the certificate folder; always in the default folder, whatever
// COORDINATOR_CERT_DIR says.
std::string CoordConfFile();
// The control manager's configuration, its settings "wcm.config", and the Bluetooth manager's
// configuration "BleConfig.json".
std::string MarbeckConfFile();
std::string WcmConfFilepath();
std::string BleConfFilepath();
// The identifier map that the control manager writes, and the layout map that the push writes.
std::string IdmapJSONFilepath();
std::string IdmapLayoutJSONFilepath();
// The folder of the host's systemd units, in which the service's own unit lies.
std::string SystemdUnitDir();
// The hub image's own folder of host scripts, which the host's crontab runs. Its paths are passed
// to host programs as they are, so this is the host's path and never moves.
inline constexpr std::string_view kHubImageDir = "/opt/velmorhub";

// Makes CmConfDir() with mode 0744 when it is missing. A failure stops the start.
Status PrepareHostPaths();

}  // namespace velmor::admin
