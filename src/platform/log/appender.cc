#include "platform/log/appender.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::log {
namespace {

Result<File> OpenLogFile(std::string_view path) {
  TRY(MakeFolders(FolderName(path)));
  return File::Append(path);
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
  explicit FileAppender(std::string path)
      : path_(std::move(path)), file_(ToOptional(OpenLogFile(path_))) {}

  Status Append(const Entry& entry) override {
    const std::string line = FormatLine(entry);
    const std::lock_guard lock(mutex_);
    if (!file_ || file_->Write(line)) return {};

    if (Result<File> reopened = OpenLogFile(path_)) file_ = std::move(*reopened);
    return Described(file_->Write(line));
  }

 private:
  const std::string path_;
  std::mutex mutex_;
  std::optional<File> file_;
};

class DatedFileAppender : public Appender {
 public:
  DatedFileAppender(std::string pattern, std::string date_layout)
      : pattern_(std::move(pattern)), date_layout_(std::move(date_layout)) {
    TurnTo(Time::Now());
  }

  Status Append(const Entry& entry) override {
    const std::string line = FormatLine(entry);
    const std::lock_guard lock(mutex_);
    TurnTo(entry.timestamp.Local());
    return file_ ? Described(file_->Write(line)) : Status();
  }

 private:
  // The day is recorded only once its file is open, so a failure is tried again at the next entry.
  void TurnTo(const Time& time) {
    const CivilTime civil = time.Civil();
    const CivilTime day{civil.year, civil.month, civil.day};
    if (day == day_) return;

    Result<File> file = OpenLogFile(ReplaceAll(pattern_, "%s", FormatTime(time, date_layout_)));
    if (!file) return;
    file_ = std::move(*file);
    day_ = day;
  }

  const std::string pattern_;
  const std::string date_layout_;
  std::mutex mutex_;
  std::optional<CivilTime> day_;
  std::optional<File> file_;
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
