// The two files of other managers that the service changes: the control manager's settings
// "wcm.config" and the Bluetooth manager's configuration "BleConfig.json". Each belongs to its
// manager: the service rewrites only the keys that it owns, keeps every other key as it finds it
// in the file at the time of writing, and writes JSON indented by one blank, mode 0644, in one
// step. The manager reads the file again when its container restarts, which the caller sees to.
// Each write replaces the whole file at once; "wcm.config" is changed in turn with the control
// manager, which rewrites it too, so that neither writes back what the other has just changed.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/installation/hub_settings.h"
#include "services/admin/modes/modes.h"

namespace velmor::admin {

// Switches the control manager's external authentication, and tells whether the switch was saved.
using ExternalAuthSwitch = std::function<Status(bool on)>;

// "wcm.config": of it the service reads and changes the hub identifier "ServerId" and the link to
// a main coordinator, "Coordinator" "Host" and "Password" (encrypted with the platform key).
class WCMConf {
 public:
  // Reads `path`, by default the installation's file.
  static Result<WCMConf> Load(std::string path = {});

  const std::string& HubID() const { return config_.server_id; }
  void SetHubID(std::string id) { config_.server_id = std::move(id); }

  // "Coordinator" "Host": the main coordinator's URL, empty when the hub is linked to none.
  const std::string& MainCoordinator() const { return config_.coordinator.host; }
  Result<std::string> DecryptPassword() const { return config_.coordinator.DecryptPassword(); }

  // Links the hub to the main coordinator at `host`: "Coordinator" gets "https://HOST/" and the
  // encrypted password, the file is saved, the service's main coordinator becomes `host`, and
  // external authentication is switched on. Without a password it fails with "password missing"
  // and changes nothing; a failed save stops there.
  Status UpdateRegisteredCoordinator(std::string_view host, std::string_view password,
                                     ServiceModes& modes, const ExternalAuthSwitch& external_auth);

  // Unlinks the hub: both "Coordinator" values emptied, the file saved, the service's main
  // coordinator emptied, and external authentication switched off.
  Status ClearRegisteredCoordinator(ServiceModes& modes, const ExternalAuthSwitch& external_auth);

  // Writes the file that the record was loaded from, or `path`: of the values above those that
  // the record changed since it was loaded or last saved, and those that the file lacks, holding
  // the file from its read to its write, so that what others changed meanwhile stays. A file there
  // that cannot be read or holds no JSON object is left as it is, and the save fails.
  Status Save() { return SaveTo(path_); }
  Status SaveTo(std::string_view path);

 private:
  WCMConf(installation::ControlManagerConfig config, std::string path)
      : config_(std::move(config)), saved_(config_), path_(std::move(path)) {}

  installation::ControlManagerConfig config_;
  installation::ControlManagerConfig saved_;  // As it was loaded or last saved.
  std::string path_;
};

// The hub identifier of the installation's "wcm.config". Fails as the load does, and with
// "missing ServerID (HubID)" when it is empty.
Result<std::string> GetHubIDFromWCMConf();

// "ContinuousScanEnabled" of "BleConfig.json": whether the Bluetooth manager scans continuously.
// Fails when the file cannot be read or decoded. An empty path is the installation's file.
Result<bool> ReadBLEConfFile(std::string_view path = {});

// Makes "ContinuousScanEnabled" `use` unless it is already; a file that cannot be read or decoded
// counts as false, and a missing one is made with this key alone. A file that is there but cannot
// be read or holds no JSON object is left as it is, and the call fails. Tells whether the file
// changed.
Result<bool> SetBLEAdvertise(bool use, std::string_view path = {});

}  // namespace velmor::admin
