// What the service is and how it runs: its version, production mode, the kind of host, and the two
// settings that change while it runs, external authentication and the main coordinator.

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"

namespace velmor::admin {

struct HostKind {
  std::string hub_version;    // The hub model, from /host-root/etc/velmorhub.txt; empty elsewhere.
  std::string image_version;  // The hub's system image, from /host-root/etc/vhubversion.txt.

  bool IsHub() const { return !hub_version.empty(); }
  bool IsHub2() const { return hub_version == "velmorhub2"; }
  bool IsHubX64() const { return hub_version == "velmorhubx64"; }

  // Reads the files below the installation's host root; missing files make a coordinator server.
  static HostKind Detect();
};

// The few values that are shared by every part of the service. Thread-safe.
class ServiceModes {
 public:
  // Fails ("invalide CoordinatorVersion ," and the version) unless the version begins with whole
  // numbers, as "6.2.2-1004" does.
  static Result<std::unique_ptr<ServiceModes>> Make(std::string production_mode,
                                                    std::string version, HostKind host, bool debug);

  bool IsProduction() const { return production_mode_ == "production"; }
  bool IsStaging() const { return production_mode_ == "staging"; }
  const std::string& ProductionMode() const { return production_mode_; }
  const std::string& Version() const { return version_; }
  double VersionNumber() const { return version_number_; }
  const HostKind& Host() const { return host_; }
  // The run mode "debug", in which request bodies are logged.
  bool Debug() const { return debug_; }

  bool UseCoordinatorAuth() const { return use_coordinator_auth_.load(); }
  void SetUseCoordinatorAuth(bool on) { use_coordinator_auth_.store(on); }

  // The host of the main coordinator that this node is registered with; empty when none.
  std::string MainCoordinator() const;
  void SetMainCoordinator(std::string host);

 private:
  std::string production_mode_;
  std::string version_;
  double version_number_ = 0;
  HostKind host_;
  bool debug_ = false;
  std::atomic<bool> use_coordinator_auth_ = false;
  mutable std::mutex mutex_;
  std::string main_coordinator_;
};

}  // namespace velmor::admin
