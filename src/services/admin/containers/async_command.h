// The one long command that may run at a time (install, backup, restore, container control and
// restart, certificate and proxy changes), and the progress of the last command that ran in the
// background, which the web interface polls. One state serves the whole process; every method is
// thread-safe and takes the state's lock only to read or write its fields, so readers never wait
// for a running command.

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::admin {

// Bits of a command's operation.
inline constexpr int kOpeInstall = 1;  // Downloads or loads images.
inline constexpr int kOpeBK = 2;       // Backup.
inline constexpr int kOpeRS = 4;       // Restore.
inline constexpr int kOpeStart = 8;    // Starts containers.
inline constexpr int kOpeStop = 16;    // Stops containers.
inline constexpr int kOpeLoomix = 32;  // Concerns the hub software's containers.
inline constexpr int kOpeInstallLoomix = kOpeInstall | kOpeStart | kOpeStop | kOpeLoomix;
inline constexpr int kOpeBackup = kOpeBK | kOpeStart | kOpeStop | kOpeLoomix;
inline constexpr int kOpeRestore = kOpeRS | kOpeStart | kOpeStop | kOpeLoomix;

// The identifier of a backup or restore: 1000000 and a random number below 1000.
int64_t NewBackgroundCommandId();

class AsyncCommandState;

// The one-command flag, while held. Moving it hands it on, to a background task for instance;
// the flag is released exactly once, when the last holder releases it or ends.
class CommandFlag {
 public:
  CommandFlag(CommandFlag&& other) noexcept;
  CommandFlag& operator=(CommandFlag&& other) noexcept;
  CommandFlag(const CommandFlag&) = delete;
  CommandFlag& operator=(const CommandFlag&) = delete;
  ~CommandFlag() { Release(); }

  void Release();

 private:
  friend class AsyncCommandState;
  explicit CommandFlag(AsyncCommandState* state) : state_(state) {}

  AsyncCommandState* state_;
};

// What the state holds at one moment.
struct AsyncCommandSnapshot {
  bool running = false;  // The one-command flag is taken.
  int64_t pid = 0;
  std::optional<Error> error;
  int exit_code = 0;  // Of an install script; -1 for a signal or no status.
  int operation = 0;
  int progress = 0;
  int download_progress = 0;
  int start_progress = 0;
  int stop_progress = 0;
};

// The progress of one background command, as its identifier asks it.
struct CommandProgress {
  int progress = -1;  // -1 when the identifier is not that of the current or last command.
  int exit_code = 0;
  std::optional<Error> error;
};

class AsyncCommandState {
 public:
  // Takes the one-command flag; none when it is taken already.
  std::optional<CommandFlag> MarkDockerCmdRunning();

  // A background command begins: error, exit code and progress are reset, and `pid` and
  // `operation` set. The values stay readable after it has ended, until the next one begins.
  void Begin(int64_t pid, int operation);
  // The identifier once it is known, such as the process of an install script.
  void SetPid(int64_t pid);
  // The command has failed.
  void Fail(Error error, int exit_code);

  // Each raises its value only: progress never goes back within a command. The download progress
  // counts only for the image of the hub software, "loomix".
  void UpdateProgress(int percent);
  void UpdateStartProgress(int percent);
  void UpdateStopProgress(int percent);
  void UpdateDownloadProgress(std::string_view image, int percent);

  CommandProgress GetAsyncCmdProgress(int64_t pid) const;
  AsyncCommandSnapshot Snapshot() const;

  // Whether the output lines of commands and the progress messages go to the service log: in the
  // run mode "debug".
  void SetLogging(bool on);
  // Logs one line of a command's output when logging is on.
  void LogOutput(std::string_view line) const;

 private:
  friend class CommandFlag;
  void Unmark();
  void Raise(int& value, int percent, std::string_view message);

  mutable std::mutex mutex_;
  bool logging_ = false;
  AsyncCommandSnapshot state_;
};

}  // namespace velmor::admin
