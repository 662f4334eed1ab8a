/*
 * Turns a version string and two marker files into fixed facts about the service, and guards with
 * a mutex the one string here that changes while it runs.
 */
#include "services/admin/modes/modes.h"

#include <memory>

#include "base/file.h"
#include "base/numbers.h"
#include "base/text.h"
#include "platform/installation/paths.h"

namespace velmor::admin {
namespace {

// A file that cannot be read gives the same empty string as an empty one, so IsHub() is false on a
// machine without the marker.
std::string ReadTrimmed(std::string_view path) {
  const Result<std::string> content = ReadFile(installation::Path(path));
  return content ? std::string(TrimSpace(*content)) : std::string();
}

}  // namespace

HostKind HostKind::Detect() {
  return {.hub_version = ReadTrimmed("/host-root/etc/velmorhub.txt"),
          .image_version = ReadTrimmed("/host-root/etc/vhubversion.txt")};
}

Result<std::unique_ptr<ServiceModes>> ServiceModes::Make(std::string production_mode,
                                                         std::string version, HostKind host,
                                                         bool debug) {
  const std::vector<std::string> parts = Split(version, ".", 3);
  const Result<int64_t> major = ParseInt<int64_t>(parts[0]);
  const Result<int64_t> minor = parts.size() > 1 ? ParseInt<int64_t>(parts[1]) : Result<int64_t>(0);
  if (!major || !minor) return Errorf("invalide CoordinatorVersion ,{}", version);

  auto modes = std::make_unique<ServiceModes>();
  modes->production_mode_ = std::move(production_mode);
  modes->version_ = std::move(version);
  // The minor number counts in hundredths: "6.2.2-1004" gives 6.02, "6.12" gives 6.12, and a bare
  // "6" gives 6.0.
  modes->version_number_ = static_cast<double>(*major) + static_cast<double>(*minor) / 100;
  modes->host_ = std::move(host);
  modes->debug_ = debug;
  return modes;
}

// Returns a copy made under the lock, so a later SetMainCoordinator() cannot change the string in
// the caller's hands.
std::string ServiceModes::MainCoordinator() const {
  const std::lock_guard lock(mutex_);
  return main_coordinator_;
}

void ServiceModes::SetMainCoordinator(std::string host) {
  const std::lock_guard lock(mutex_);
  main_coordinator_ = std::move(host);
}

}  // namespace velmor::admin
