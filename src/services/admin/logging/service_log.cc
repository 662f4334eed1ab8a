#include "services/admin/logging/service_log.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/path.h"
#include "base/text.h"
#include "base/time.h"
#include "base/time_layout.h"
#include "platform/installation/services.h"
#include "platform/installation/version.h"
#include "platform/log/syslog_appender.h"

namespace velmor::admin {
namespace {

// The service has been known to the logs manager by this name since before it was renamed.
constexpr std::string_view kApplicationName = "VelmorLoomixWebUI";
constexpr mode_t kLogFileMode = 0666;
constexpr mode_t kLogFolderMode = 0777;

struct LoggingState {
  std::mutex mutex;  // Over switching; readers take the atomic pointer only.
  std::atomic<std::shared_ptr<const DualLogger>> current{std::make_shared<const DualLogger>(
      std::make_shared<const LineOutput>(nullptr, STDOUT_FILENO), nullptr)};
  std::shared_ptr<File> day_file;
  std::atomic<std::shared_ptr<const LineOutput>> errors{
      std::make_shared<const LineOutput>(nullptr, STDERR_FILENO)};
};

LoggingState& State() {
  static LoggingState* const kState = new LoggingState();  // Lives as long as the process.
  return *kState;
}

std::string DatedName(std::string_view stem) {
  const CivilTime today = Time::Now().Local().Civil();
  return fmt::format("{}-{:04}-{:02}-{:02}.log", stem, today.year, today.month, today.day);
}

Result<std::shared_ptr<File>> OpenLogFile(const std::string& folder, std::string_view stem) {
  return std::make_shared<File>(TRY(File::Append(JoinPath(folder, DatedName(stem)), kLogFileMode)));
}

}  // namespace

void LineOutput::Write(std::string_view line) const {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  if (file_) file_->Write(line).Ignore();
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t count = ::write(descriptor_, line.data() + written, line.size() - written);
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
}

void DualLogger::Print(std::string_view text) const {
  std::string line = "[Velmor] " + FormatTime(Time::Now().Local(), "2006/01/02 15:04:05 ");
  line.append(text);
  if (!line.ends_with('\n')) line += '\n';
  output_->Write(line);
  Send(text);
}

void DualLogger::Println(std::initializer_list<std::string_view> values) const {
  std::string line = "[Velmor] " + FormatTime(Time::Now().Local(), "2006/01/02 15:04:05 ");
  line.append(Join(values, " ")).append("\n");
  output_->Write(line);
  Send(Join(values, ""));
}

void DualLogger::Send(std::string_view text) const {
  if (!logs_manager_) return;
  const log::Entry entry{.timestamp = Time::Now(), .level = log::Level::kInfo, .message = text};
  logs_manager_->Append(entry).Ignore();
}

std::shared_ptr<const DualLogger> ServiceLog() { return State().current.load(); }

void WriteErrorReport(std::string_view text) {
  std::string line(text);
  if (!line.ends_with('\n')) line += '\n';
  State().errors.load()->Write(line);
}

Status InitLogger(const std::string& folder, bool again, std::string_view version) {
  LoggingState& state = State();
  const std::lock_guard lock(state.mutex);

  const Result<log::SyslogOrigin> origin =
      log::SyslogOrigin::OfThisProcess(kApplicationName, installation::BuildVersion());
  Result<std::shared_ptr<log::Appender>> appender =
      origin ? log::NewSyslogAppender(installation::kLogsManager.Address(), *origin)
             : Result<std::shared_ptr<log::Appender>>(origin.error());
  if (!appender) {
    return Errorf("failed to init logger: {}",
                  appender.error().Wrap("failed to construct WLM appender"));
  }

  // The new logger is whole before it is published, and the old file closes only when the last
  // line that was being written through it is out.
  std::shared_ptr<File> previous = state.day_file;
  MakeFolders(folder, kLogFolderMode).Ignore();
  std::shared_ptr<const LineOutput> output;
  if (Result<std::shared_ptr<File>> file = OpenLogFile(folder, "coordinator")) {
    state.day_file = *file;
    output = std::make_shared<const LineOutput>(*file, STDOUT_FILENO);
  } else {
    WriteErrorReport(fmt::format("create log file: {}", file.error()));
    output = std::make_shared<const LineOutput>(previous, STDOUT_FILENO);
  }
  const auto logger = std::make_shared<const DualLogger>(output, std::move(*appender));
  state.current.store(logger);

  if (!again) {
    logger->Println({"starting Velmor Coordinator version ", version});
    if (Result<std::shared_ptr<File>> errors = OpenLogFile(folder, "coordinator-err")) {
      state.errors.store(std::make_shared<const LineOutput>(*errors, STDERR_FILENO));
    } else {
      logger->Print(fmt::format("create log file: {}", errors.error()));
    }
  }
  return {};
}

}  // namespace velmor::admin
