// A daemon as a service of systemd: the verbs install, uninstall, start, stop and restart.

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor {

struct ServiceIdentity {
  std::string_view name;  // The identifier of the service table.
  std::string_view display_name;
  std::string_view description;
};

// What the verbs act on.
struct ServiceHost {
  // This machine and the running program. Below a moved root the unit file goes below that root,
  // and the machine's services are left alone: starting and stopping fail.
  static Result<ServiceHost> Current();

  std::string unit_folder;
  std::string executable;

  // Runs systemctl with these arguments; null where that is not allowed.
  std::function<Status(const std::vector<std::string>& arguments)> systemctl;
};

// Fails with "Failed to <verb> <display name>: <cause>".
Status ControlService(const ServiceIdentity& service, std::string_view verb,
                      const Result<ServiceHost>& host = ServiceHost::Current());

}  // namespace velmor
