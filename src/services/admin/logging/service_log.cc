#include "services/admin/logging/service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/path.h"
#include "base/task.h"
#include "base/text.h"
#include "base/time.h"
#include "base/time_layout.h"
#include "platform/installation/services.h"
#include "platform/installation/version.h"
#include "platform/log/entry_bound.h"
#include "platform/log/log.h"
#include "platform/log/secrets.h"
#include "platform/log/syslog_appender.h"

namespace velmor::admin {
namespace {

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

// A line to write, and an entry for the logs manager.
struct Pending {
  std::shared_ptr<const LineOutput> output;
  std::string line;
  std::shared_ptr<log::Appender> logs_manager;
  std::string message;
  Time timestamp;
};

// The one writer of the process's log lines. Its task gathers what comes in for a moment before it
// writes, so that a busy service wakes it a few hundred times a second rather than for each line;
// it ends when nothing has come for a while, and the next line starts it again.
class LineWriter {
 public:
  void Add(Pending pending) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kMostPending; });
    const bool was_empty = queue_.empty();
    queue_.push_back(std::move(pending));
    if (running_) {
      if (was_empty) arrived_.notify_one();
      return;
    }
    running_ = true;
    if (!tasks_.Spawn([this](const Context&) { Drain(); })) {
      running_ = false;
      std::vector<Pending> left = std::exchange(queue_, {});
      lock.unlock();
      Write(left);  // Without a thread, the caller writes.
    }
  }

  // Also ends the task, which a later line starts again, so that none is left running at exit.
  void Flush() {
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return queue_.empty() && !writing_; });
      ending_ = true;
    }
    arrived_.notify_all();
    tasks_.Wait().Ignore();
    const std::lock_guard lock(mutex_);
    ending_ = false;
  }

 private:
  static constexpr size_t kMostPending = 10000;
  static constexpr auto kGathering = std::chrono::milliseconds(2);
  static constexpr auto kLinger = std::chrono::seconds(1);

  void Drain() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (queue_.empty() &&
          !arrived_.wait_for(lock, kLinger, [&] { return !queue_.empty() || ending_; })) {
        break;
      }
      if (queue_.empty()) break;  // Ending.
      lock.unlock();
      std::this_thread::sleep_for(kGathering);
      lock.lock();
      std::vector<Pending> batch = std::exchange(queue_, {});
      writing_ = true;
      room_.notify_all();
      lock.unlock();
      Write(batch);
      lock.lock();
      writing_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
    running_ = false;
  }

  // Lines for one output leave in one write.
  static void Write(const std::vector<Pending>& batch) {
    std::string lines;
    for (size_t index = 0; index < batch.size(); ++index) {
      lines += batch[index].line;
      if (index + 1 == batch.size() || batch[index + 1].output != batch[index].output) {
        batch[index].output->Write(lines);
        lines.clear();
      }
    }
    for (const Pending& pending : batch) {
      if (!pending.logs_manager) continue;
      const log::Entry entry{
          .timestamp = pending.timestamp, .level = log::Level::kInfo, .message = pending.message};
      pending.logs_manager->Append(entry).Ignore();
    }
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable room_;
  std::condition_variable idle_;
  std::vector<Pending> queue_;
  bool running_ = false;
  bool writing_ = false;
  bool ending_ = false;
  TaskGroup tasks_;
};

LineWriter& Writer() {
  static LineWriter* const kWriter = new LineWriter();  // Lives as long as the process.
  return *kWriter;
}

// "[Velmor] 2024/05/01 09:30:15 ", made once a second.
std::string LinePrefix() {
  thread_local int64_t second = -1;
  thread_local std::string prefix;
  const Time now = Time::Now();
  if (now.Unix() != second) {
    second = now.Unix();
    prefix = "[Velmor] " + FormatTime(now.Local(), "2006/01/02 15:04:05 ");
  }
  return prefix;
}

std::string DatedName(std::string_view stem) {
  const CivilTime today = Time::Now().Local().Civil();
  return fmt::format("{}-{:04}-{:02}-{:02}.log", stem, today.year, today.month, today.day);
}

// The log folder is written by the hub's containers too, which may have left anything at the name
// of a day: no link there is followed out of the folder, and a pipe or a device, which an open for
// writing would wait on or act on, is refused, as is anything but a regular file.
Result<std::shared_ptr<File>> OpenLogFile(const std::string& folder, std::string_view stem) {
  return std::make_shared<File>(TRY(SharedFile::Append(folder, DatedName(stem), kLogFileMode)));
}

}  // namespace

void LineOutput::Write(std::string_view lines) const {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  // A part that a full disk left would be continued by the next lines.
  if (file_) file_->AppendWhole(lines).Ignore();
  size_t written = 0;
  while (written < lines.size()) {
    const ssize_t count = ::write(descriptor_, lines.data() + written, lines.size() - written);
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
}

namespace {

// `text` on the one line that it is given, without its secrets and without a last line end.
void AppendOnOneLine(std::string& line, std::string_view text) {
  const std::optional<std::string> hidden = log::HideSecrets(text);
  AppendEscapedControls(line, TrimRight(hidden ? *hidden : text, "\r\n"));
  line += '\n';
}

// What the logs manager is sent: the text as it is, but for its secrets.
std::string WithoutSecrets(std::string text) {
  return log::HideSecrets(text).value_or(std::move(text));
}

}  // namespace

void DualLogger::Print(std::string_view text) const {
  // Entries are cut as the log layer cuts them; the dump of a request body is one.
  std::string bounded;
  if (text.size() > log::kMaxEntrySize) {
    text = bounded = log::BoundEntry(text, text.size(), log::kMaxEntrySize);
  }
  std::string line = LinePrefix();
  AppendOnOneLine(line, text);
  Writer().Add(
      {output_, std::move(line), logs_manager_, WithoutSecrets(std::string(text)), Time::Now()});
}

void DualLogger::Println(std::initializer_list<std::string_view> values) const {
  const auto bounded = [](std::string text) {
    if (text.size() <= log::kMaxEntrySize) return text;
    return log::BoundEntry(text, text.size(), log::kMaxEntrySize);
  };
  std::string line = LinePrefix();
  AppendOnOneLine(line, bounded(Join(values, " ")));
  Writer().Add({output_, std::move(line), logs_manager_, WithoutSecrets(bounded(Join(values, ""))),
                Time::Now()});
}

void FlushServiceLog() { Writer().Flush(); }

std::shared_ptr<const DualLogger> ServiceLog() { return State().current.load(); }

void WriteErrorReport(std::string_view text) {
  std::string line;
  AppendOnOneLine(line, text);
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
