#include "automation/engine/contract/run_log.h"

#include <mutex>

namespace velmor::action {
namespace {

constexpr std::string_view kRunIdField = "executionId";

}  // namespace

struct RunLog::Shared {
  std::string run_id;
  std::mutex mutex;
};

RunLog::RunLog(const log::Logger& logger, std::string_view run_id)
    : logger_(logger.With(kRunIdField, run_id)), shared_(std::make_shared<Shared>()) {
  shared_->run_id = run_id;
}

RunLog RunLog::NewLogger(std::string_view category) const {
  RunLog other = *this;
  other.logger_ = logger_.NewLogger(category).With(kRunIdField, shared_->run_id);
  return other;
}

void RunLog::PrintLines(log::Level level, std::span<const std::string> lines) const {
  const std::lock_guard lock(shared_->mutex);
  for (const std::string& line : lines) logger_.Print(level, "[{}] {}", shared_->run_id, line);
}

void RunLog::PrintFormatted(log::Level level, fmt::string_view format,
                            fmt::format_args args) const {
  if (!logger_.Is(level)) return;
  const std::string line = fmt::vformat(format, args);
  PrintLines(level, {&line, 1});
}

}  // namespace velmor::action
