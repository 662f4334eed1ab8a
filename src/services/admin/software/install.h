// The install and update of the hub software: the hub image's script "loomix_image_install.sh"
// stops the containers, pulls or loads the images and creates the containers again, while the
// service reads its two outputs at once and turns their lines into the command's progress.

#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/task.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/containers/containers.h"

namespace velmor::admin {

inline constexpr ErrorKind kErrDockerNotInitialized{"docker not initialized"};

// Thread-safe. A background install ends with it.
class SoftwareInstaller {
 public:
  SoftwareInstaller(AsyncCommandState& commands, HubContainers& containers)
      : commands_(commands), containers_(containers) {}

  // Installs `version` ("recover" repairs the installed one). Fails with kErrDockerNotInitialized
  // while the containers are not set up, and when the script cannot be started. In the background
  // it answers the script's process identifier once it has started; otherwise it waits for the
  // script's end, answers 0 or its failure, or the cause of `waiting` when that ends first, the
  // script going on. Either way the flag is released exactly once, when the script has exited and
  // both of its outputs have ended, or at once when nothing ran.
  Result<int64_t> InstallLoomix(const Context& waiting, std::string version, bool background,
                                CommandFlag flag);

 private:
  AsyncCommandState& commands_;
  HubContainers& containers_;
  TaskGroup tasks_;  // Last, so that the tasks end before the rest.
};

}  // namespace velmor::admin
