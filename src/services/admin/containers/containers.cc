#include "services/admin/containers/containers.h"

#include "base/file.h"
#include "base/io.h"
#include "base/lines.h"
#include "base/path.h"
#include "base/text.h"
#include "services/admin/host/host_file.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

std::string StageMarker() { return JoinPath(CmDataDir(), "dockerinit.stage"); }
std::string ComposeFile() { return JoinPath(HomeDir(), "docker-compose.yml"); }

HostCommandResult Docker(const Context& context, std::string_view verb,
                         std::string_view container) {
  return HostCommandCombinedOutput(context,
                                   Direct({"docker", std::string(verb), std::string(container)}));
}

}  // namespace

bool HubContainers::DockerInitialized() {
  const std::lock_guard lock(mutex_);
  if (initialized_) return true;
  if (!FileExists(StageMarker())) return false;
  initialized_ = true;
  ReadComposeFileLocked();
  return true;
}

void HubContainers::ReadComposeFile() {
  const std::lock_guard lock(mutex_);
  ReadComposeFileLocked();
}

void HubContainers::ReadComposeFileLocked() {
  expected_coordinator_ = 0;
  expected_loomix_ = 0;
  const Result<std::vector<std::string>> lines = ReadHostLines(ComposeFile());
  if (!lines) {
    ServiceLog()->Print(lines.error().Text());
    return;
  }
  for (const std::string& line : *lines) {
    if (!Contains(line, "container_name:")) continue;
    if (Contains(line, "COORDINATOR")) {
      ++expected_coordinator_;
    } else if (Contains(line, "LOOMIX")) {
      ++expected_loomix_;
    }
  }
  ServiceLog()->Print(
      fmt::format("coordinator={}, loomix={}\n", expected_coordinator_, expected_loomix_));
}

HubContainers::Running HubContainers::CheckRunning(const Context& context) {
  if (!DockerInitialized()) return {};
  int coordinator = 0;
  int loomix = 0;
  const HostCommandResult listed = HostCommandOutput(context, Direct({"docker", "ps"}));
  if (listed.status) {
    for (const std::string_view line : SplitLines(listed.output).lines) {
      if (Contains(line, "coordinator")) {
        ++coordinator;
      } else if (Contains(line, "loomix")) {
        ++loomix;
      }
    }
  }
  const std::lock_guard lock(mutex_);
  return {.coordinator = coordinator == expected_coordinator_,
          .loomix = loomix == expected_loomix_};
}

HostCommandResult HubContainers::ControlLoomix(const Context& context, bool start) {
  if (!DockerInitialized()) return {};
  std::string output;
  for (const std::string_view container : kHubContainers) {
    HostCommandResult run = Docker(context, start ? "start" : "stop", container);
    output += run.output;
    if (!run.status) return {run.status, std::move(run.output)};
  }
  return {{}, std::move(output)};
}

Status HubContainers::RestartLoomix(const Context& context) {
  if (!DockerInitialized()) return {};
  for (const std::string_view verb : {"stop", "start"}) {
    for (const std::string_view container : kHubContainers) {
      TRY(Docker(context, verb, container).status);
    }
  }
  return {};
}

HostCommandResult HubContainers::Restart(const Context& context, std::string_view container) {
  if (!DockerInitialized()) return {};
  HostCommandResult stopped = Docker(context, "stop", container);
  if (!stopped.status) return stopped;
  HostCommandResult started = Docker(context, "start", container);
  started.output = stopped.output + started.output;
  return started;
}

HostCommandResult HubContainers::RestartMarbeck(const Context& context) {
  return Restart(context, kControlManagerContainer);
}

HostCommandResult HubContainers::RestartWembrel(const Context& context) {
  return Restart(context, kBluetoothManagerContainer);
}

HostCommandResult HubContainers::RestartActionMgr(const Context& context) {
  return Restart(context, kActionManagerContainer);
}

CoordinatorLoomixStat GetCoordinatorLoomixStat(const Context& context, HubContainers& containers,
                                               const AsyncCommandState& state) {
  const HubContainers::Running running = containers.CheckRunning(context);
  const AsyncCommandSnapshot command = state.Snapshot();

  const bool both = running.coordinator && running.loomix;
  CoordinatorLoomixContainerStat shown{.status = both ? "running" : "stopped", .running = both};
  CoordinatorLoomixStat stat;
  if (command.error) stat.error = command.error->Text();
  stat.exit_code = command.exit_code;
  if (command.running) {
    stat.total_progress = command.progress;
    const int operation = command.operation;
    const bool hub_software = (operation & (kOpeLoomix | kOpeInstall)) != 0;
    if ((operation & kOpeStop) != 0 && command.stop_progress < 100) {
      if (hub_software) {
        shown = {.status = "stopping", .progress = command.stop_progress, .running = false};
      }
    } else if ((operation & kOpeInstall) != 0 && command.download_progress < 100) {
      if ((operation & kOpeLoomix) != 0) {
        shown.status = "downloading";
        shown.progress = command.download_progress;
      }
    } else if ((operation & kOpeStart) != 0) {
      if (command.start_progress < 100 && hub_software) {
        shown.status = "starting";
        shown.progress = command.start_progress;
      }
    }
  }
  stat.coord = shown;
  stat.loomix = shown;
  return stat;
}

}  // namespace velmor::admin
