// The hub's software runs as containers of the host's container engine, set up by the host's
// initialisation from the compose file in the hub account's home. This is what the service knows
// and does of them: whether they are set up and running, starting, stopping and restarting them,
// and the status that the web interface shows. Every group operation walks the containers in the
// order of kHubContainers. All methods are thread-safe.

#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/host/host_command.h"
#include "value/record.h"

namespace velmor::admin {

inline constexpr std::array<std::string_view, 9> kHubContainers = {
    "loomix-com-1",  // The control manager.
    "loomix-trim-1", "loomix-acm-1", "loomix-sem-1",
    "loomix-bltm-1",  // The Bluetooth manager.
    "loomix-vim-1",  "loomix-ipm-1", "loomix-mqtm-1", "loomix-aps-1"};
inline constexpr std::string_view kControlManagerContainer = "loomix-com-1";
inline constexpr std::string_view kBluetoothManagerContainer = "loomix-bltm-1";
inline constexpr std::string_view kActionManagerContainer = "loomix-acm-1";

struct CoordinatorLoomixContainerStat {
  std::string status = "stopped";  // "running", "stopped", "stopping", "downloading", "starting".
  int64_t progress = 0;
  bool running = false;

  static constexpr auto kFields =
      Fields(Field("status", &CoordinatorLoomixContainerStat::status),
             Field("progress", &CoordinatorLoomixContainerStat::progress),
             Field("running", &CoordinatorLoomixContainerStat::running));
};

struct CoordinatorLoomixStat {
  CoordinatorLoomixContainerStat coord;
  CoordinatorLoomixContainerStat loomix;
  int64_t total_progress = 0;
  std::optional<std::string> error;  // The text of the last command's error; null without one.
  int64_t exit_code = 0;

  static constexpr auto kFields =
      Fields(Field("coordinator", &CoordinatorLoomixStat::coord),
             Field("loomix", &CoordinatorLoomixStat::loomix),
             Field("TotalProgress", &CoordinatorLoomixStat::total_progress),
             Field("Error", &CoordinatorLoomixStat::error),
             Field("errorCode", &CoordinatorLoomixStat::exit_code));
};

class HubContainers {
 public:
  // Whether the host's initialisation has set the containers up: "dockerinit.stage" in the
  // service's data folder. Once true it stays so; the first true answer reads the expected counts
  // of containers from the compose file, and logs them.
  bool DockerInitialized();

  // Reads the compose file again, as after an install. A file that cannot be opened gives 0 of
  // each, and its error is logged.
  void ReadComposeFile();

  // Whether all the coordinator's and all the hub software's containers run, by "docker" "ps".
  struct Running {
    bool coordinator = false;
    bool loomix = false;
  };
  Running CheckRunning(const Context& context);

  // Starts or stops the containers in order; the first failure stops there and gives its output.
  // Containers that are not set up are left alone, which is a success.
  HostCommandResult ControlLoomix(const Context& context, bool start);
  // Stops all, then starts all.
  Status RestartLoomix(const Context& context);
  // Stops and starts one container after a change of a file that it reads.
  HostCommandResult RestartMarbeck(const Context& context);
  HostCommandResult RestartWembrel(const Context& context);
  HostCommandResult RestartActionMgr(const Context& context);

 private:
  HostCommandResult Restart(const Context& context, std::string_view container);
  void ReadComposeFileLocked();

  std::mutex mutex_;
  bool initialized_ = false;
  int expected_coordinator_ = 0;
  int expected_loomix_ = 0;
};

// The status of the containers and of the running command. The containers are asked first, and
// the state is copied after, so that the reply never waits for a command.
CoordinatorLoomixStat GetCoordinatorLoomixStat(const Context& context, HubContainers& containers,
                                               const AsyncCommandState& state);

}  // namespace velmor::admin
