#include "platform/log/appender.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::log {
namespace {

// A log file that the threads of the process append to. A line goes out in one write, under a
// lock, so that lines never mix and a line that a full disk cuts short is cut off again before the
// next one can continue it.
class LogFile {
 public:
  explicit LogFile(File file) : file_(std::move(file)) {}

  Status Write(std::string_view line) {
    const std::lock_guard lock(mutex_);
    return file_.AppendWhole(line);
  }

 private:
  std::mutex mutex_;
  File file_;
};

// The log files lie in log folders that the hub's containers write as well, which may have left
// anything at the name of a file, or of a day to come: no link there is followed out of the
// folder, and a pipe or a device, which an open for writing would wait on or act on, is refused,
// as is anything but a regular file. A dated file then goes on in the day before's.
Result<std::shared_ptr<LogFile>> OpenLogFile(std::string_view path) {
  const std::string folder = FolderName(path);
  TRY(MakeFolders(folder));
  return std::make_shared<LogFile>(TRY(SharedFile::Append(folder, BaseName(path))));
}

Status Described(const Status& written) {
  TRY(written, "logu: failed to write");
  return {};
}

class WriterAppender : public Appender {
 public:
  WriterAppender(int descriptor, LineFormat format) : descriptor_(descriptor), format_(format) {}

  Status Append(const Entry& entry) override {
    return Described(Write(FormatLine(entry, format_)));
  }

 private:
  Status Write(std::string_view line) {
    const std::lock_guard lock(mutex_);
    while (!line.empty()) {
      const ssize_t count = ::write(descriptor_, line.data(), line.size());
      if (count < 0 && errno != EINTR) return SystemError("write", errno);
      if (count > 0) line.remove_prefix(static_cast<size_t>(count));
    }
    return {};
  }

  const int descriptor_;
  const LineFormat format_;
  std::mutex mutex_;
};

class FileAppender : public Appender {
 public:
  explicit FileAppender(std::string path) : path_(std::move(path)) {
    if (Result<std::shared_ptr<LogFile>> file = OpenLogFile(path_)) file_ = std::move(*file);
  }

  Status Append(const Entry& entry) override {
    const std::string line = FormatLine(entry);
    const std::shared_ptr<LogFile> file = Current();
    if (!file || file->Write(line)) return {};
    return Described(Reopen()->Write(line));
  }

 private:
  std::shared_ptr<LogFile> Current() {
    const std::lock_guard lock(mutex_);
    return file_;
  }

  // The file may have been moved or removed; when it cannot be opened again, the old one stays.
  std::shared_ptr<LogFile> Reopen() {
    Result<std::shared_ptr<LogFile>> reopened = OpenLogFile(path_);
    const std::lock_guard lock(mutex_);
    if (reopened) file_ = std::move(*reopened);
    return file_;
  }

  const std::string path_;
  std::mutex mutex_;
  std::shared_ptr<LogFile> file_;
};

class DatedFileAppender : public Appender {
 public:
  DatedFileAppender(std::string pattern, std::string date_layout)
      : pattern_(std::move(pattern)), date_layout_(std::move(date_layout)) {
    TurnTo(Time::Now());
  }

  Status Append(const Entry& entry) override {
    const std::string line = FormatLine(entry);
    const std::shared_ptr<LogFile> file = TurnTo(entry.timestamp.Local());
    return file ? Described(file->Write(line)) : Status();
  }

 private:
  // The file of the day of `time`. The day is recorded only once its file is open, so a failure is
  // tried again at the next entry.
  std::shared_ptr<LogFile> TurnTo(const Time& time) {
    const CivilTime civil = time.Civil();
    const CivilTime day{civil.year, civil.month, civil.day};
    const std::lock_guard lock(mutex_);
    if (day == day_) return file_;

    Result<std::shared_ptr<LogFile>> file =
        OpenLogFile(ReplaceAll(pattern_, "%s", FormatTime(time, date_layout_)));
    if (!file) return file_;
    file_ = std::move(*file);
    day_ = day;
    return file_;
  }

  const std::string pattern_;
  const std::string date_layout_;
  std::mutex mutex_;
  std::optional<CivilTime> day_;
  std::shared_ptr<LogFile> file_;
};

}  // namespace

std::shared_ptr<Appender> NewWriterAppender(int descriptor, LineFormat format) {
  return std::make_shared<WriterAppender>(descriptor, format);
}

std::shared_ptr<Appender> NewFileAppender(std::string path) {
  return std::make_shared<FileAppender>(std::move(path));
}

std::shared_ptr<Appender> NewDatedFileAppender(std::string pattern, std::string date_layout) {
  if (date_layout.empty()) date_layout = kLayoutDate;
  return std::make_shared<DatedFileAppender>(std::move(pattern), std::move(date_layout));
}

}  // namespace velmor::log
