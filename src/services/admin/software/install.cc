#include "services/admin/software/install.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/process.h"
#include "services/admin/host/host_command.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/software/install_progress.h"

namespace velmor::admin {
namespace {

// The number of images that an install pulls or loads.
constexpr int kInstallImages = 1;

// Where a run of the script stands, for the request that waits for its start or its end.
class Launch {
 public:
  void Started(int64_t pid) {
    const std::lock_guard lock(mutex_);
    pid_ = pid;
    changed_.notify_all();
  }

  void Ended(Status status) {
    const std::lock_guard lock(mutex_);
    ended_ = std::move(status);
    changed_.notify_all();
  }

  // The identifier once the script has started, or the failure to start it.
  Result<int64_t> WaitForStart() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pid_ || ended_; });
    if (pid_) return *pid_;
    return ended_->error();
  }

  // The script's outcome, or the cause of `waiting` when it ends first.
  Status WaitForEnd(const Context& waiting) {
    std::unique_lock lock(mutex_);
    if (!waiting.Wait(lock, changed_, [this] { return ended_.has_value(); })) {
      return waiting.Cause();
    }
    return *ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int64_t> pid_;
  std::optional<Status> ended_;
};

// The script's exit status as the command state keeps it: -1 for a signal, or no status at all.
int ExitCode(const Error& error) {
  const ExitStatus* exit = error.As<ExitStatus>();
  return exit != nullptr ? exit->code : -1;
}

}  // namespace

Result<int64_t> SoftwareInstaller::InstallLoomix(const Context& waiting, std::string version,
                                                 bool background, CommandFlag flag) {
  if (!containers_.DockerInitialized()) return kErrDockerNotInitialized;

  const int operation = kOpeInstallLoomix;
  commands_.Begin(0, operation);
  if ((operation & kOpeLoomix) == 0) commands_.UpdateDownloadProgress("loomix", 100);
  if ((operation & kOpeStart) == 0) commands_.UpdateStartProgress(100);
  if ((operation & kOpeStop) == 0) commands_.UpdateStopProgress(100);

  HostCommand command = ProgramScript("loomix_image_install.sh", {std::move(version)});
  command.folder = HomeDir();
  auto launch = std::make_shared<Launch>();
  auto output = std::make_shared<PullOutputReader>(commands_, operation, kInstallImages);
  auto errors = std::make_shared<ComposeErrorReader>(commands_);
  command.started = [this, launch](pid_t pid) {
    commands_.SetPid(pid);
    launch->Started(pid);
  };
  command.on_line = [this, output](std::string_view line) {
    commands_.LogOutput(line);
    output->Read(line);
  };
  command.on_error_line = [this, errors](std::string_view line) {
    commands_.LogOutput(line);
    errors->Read(line);
  };

  TRY(tasks_.Spawn([this, launch, command = std::move(command),
                    flag = std::move(flag)](const Context& context) mutable {
    bool started = false;
    const auto started_told = command.started;
    command.started = [&started, &started_told](pid_t pid) {
      started = true;
      started_told(pid);
    };
    // Returns once the script has exited and both of its outputs have ended.
    const Status run = RunHostCommand(context, command);
    if (!run && started) {
      commands_.Fail(run.error(), ExitCode(run.error()));
    } else if (run) {
      commands_.UpdateProgress(100);
      containers_.ReadComposeFile();
    }
    // A script that never started leaves the state as it was reset.
    flag.Release();
    launch->Ended(run);
  }));

  if (background) return launch->WaitForStart();
  TRY(launch->WaitForEnd(waiting));
  return 0;
}

}  // namespace velmor::admin
