#include "services/admin/containers/async_command.h"

#include <utility>

#include "base/random.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {

int64_t NewBackgroundCommandId() { return 1000000 + static_cast<int64_t>(RandomNumber() % 1000); }

CommandFlag::CommandFlag(CommandFlag&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

CommandFlag& CommandFlag::operator=(CommandFlag&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

void CommandFlag::Release() {
  if (AsyncCommandState* state = std::exchange(state_, nullptr)) state->Unmark();
}

std::optional<CommandFlag> AsyncCommandState::MarkDockerCmdRunning() {
  const std::lock_guard lock(mutex_);
  if (state_.running) return std::nullopt;
  state_.running = true;
  return CommandFlag(this);
}

void AsyncCommandState::Unmark() {
  const std::lock_guard lock(mutex_);
  state_.running = false;
}

void AsyncCommandState::Begin(int64_t pid, int operation) {
  const std::lock_guard lock(mutex_);
  const bool running = state_.running;
  state_ = {.running = running, .pid = pid, .operation = operation};
}

void AsyncCommandState::SetPid(int64_t pid) {
  const std::lock_guard lock(mutex_);
  state_.pid = pid;
}

void AsyncCommandState::Fail(Error error, int exit_code) {
  const std::lock_guard lock(mutex_);
  state_.error = std::move(error);
  state_.exit_code = exit_code;
}

void AsyncCommandState::Raise(int& value, int percent, std::string_view message) {
  // Called with the lock held.
  if (percent <= value) return;
  value = percent;
  if (logging_) ServiceLog()->Print(fmt::format("{}{}%", message, percent));
}

void AsyncCommandState::UpdateProgress(int percent) {
  const std::lock_guard lock(mutex_);
  Raise(state_.progress, percent, fmt::format("async command pid = {} progress = ", state_.pid));
}

void AsyncCommandState::UpdateStartProgress(int percent) {
  const std::lock_guard lock(mutex_);
  Raise(state_.start_progress, percent, "async startProgress = ");
}

void AsyncCommandState::UpdateStopProgress(int percent) {
  const std::lock_guard lock(mutex_);
  Raise(state_.stop_progress, percent, "async stopProgress = ");
}

void AsyncCommandState::UpdateDownloadProgress(std::string_view image, int percent) {
  if (image != "loomix") return;
  const std::lock_guard lock(mutex_);
  // The misspelt word is the message as the log has always had it.
  Raise(state_.download_progress, percent, "async downloadLoomixPorgress = ");
}

CommandProgress AsyncCommandState::GetAsyncCmdProgress(int64_t pid) const {
  const std::lock_guard lock(mutex_);
  if (pid != state_.pid) return {};
  return {.progress = state_.progress, .exit_code = state_.exit_code, .error = state_.error};
}

AsyncCommandSnapshot AsyncCommandState::Snapshot() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

void AsyncCommandState::SetLogging(bool on) {
  const std::lock_guard lock(mutex_);
  logging_ = on;
}

void AsyncCommandState::LogOutput(std::string_view line) const {
  bool logging = false;
  {
    const std::lock_guard lock(mutex_);
    logging = logging_;
  }
  if (logging) ServiceLog()->Print(line);
}

}  // namespace velmor::admin
