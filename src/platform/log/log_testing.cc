#include "platform/log/log_testing.h"

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "platform/log/manager.h"

namespace velmor::log {

class CapturedLog::Collector : public Appender {
 public:
  Status Append(const Entry& entry) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(fmt::format("{} {}", LevelName(entry.level), entry.message));
    return {};
  }

  std::vector<std::string> Lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

CapturedLog::CapturedLog() : collector_(std::make_shared<Collector>()) {
  Manager manager;
  manager.AddAppender("collector", collector_);
  manager.SetRootLogger(Level::kTrace, {"collector"});
  logger_ = manager.NewLogger("test");
  SetProcessLogger(logger_);
}

CapturedLog::~CapturedLog() { SetProcessLogger(previous_); }

std::vector<std::string> CapturedLog::Lines() const { return collector_->Lines(); }

bool CapturedLog::Has(std::string_view part) const {
  const std::vector<std::string> lines = Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [part](const std::string& line) { return Contains(line, part); });
}

}  // namespace velmor::log
