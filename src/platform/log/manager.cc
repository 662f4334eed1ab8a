#include "platform/log/manager.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <forward_list>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/path.h"
#include "base/periodic.h"
#include "base/text.h"
#include "platform/log/entry_bound.h"
#include "platform/log/secrets.h"

namespace velmor::log {
namespace {

struct Rule {
  Level level = Level::kFatal;
  std::vector<std::string> appenders;
};

using Rules = std::map<std::string, Rule, std::less<>>;

Rule ChooseRule(const Rules& configured, std::string_view category) {
  // Of two beginnings of one text, the longer sorts later.
  for (auto rule = configured.rbegin(); rule != configured.rend(); ++rule) {
    if (category.starts_with(rule->first)) return rule->second;
  }
  return {};
}

Status ConfigureAppender(Manager& manager, std::string_view line) {
  const std::vector<std::string> fields = Split(line, ",");
  if (fields.size() < 2) return Errorf("logu: invalid log appender: {}", line);
  if (fields[1] != "file") return Errorf("logu: invalid log appender kind: {}", Quote(fields[1]));
  if (fields.size() < 3) return Errorf("logu: need filename for file kind: {}", line);
  manager.AddAppender(fields[0], NewFileAppender(fields[2]));
  return {};
}

Status ConfigureLogger(Manager& manager, std::string_view line) {
  const std::vector<std::string> fields = Split(line, ",");
  if (fields.size() < 3) return Errorf("logu: invalid log logger: {}", line);
  const Level level = TRY(ParseLevel(fields[1]), "logu: invalid log level");
  manager.AddLogger(fields[0], level, {fields.begin() + 2, fields.end()});
  return {};
}

// Every logger that has been the process's is kept, because threads may still be using it.
class ProcessLoggers {
 public:
  static ProcessLoggers& Get() {
    // Never destroyed: threads may still log while the process exits.
    static ProcessLoggers& loggers = *std::make_unique<ProcessLoggers>().release();
    return loggers;
  }

  ProcessLoggers() {
    Manager manager;
    manager.AddAppender("bare", NewWriterAppender(STDOUT_FILENO, {.pattern = "%m"}));
    manager.SetRootLogger(Level::kTrace, {"bare"});
    Set(manager.NewLogger("process"));
  }

  const Logger& Current() const { return *current_; }

  void Set(Logger logger) {
    const std::lock_guard lock(mutex_);
    current_ = &all_.emplace_front(std::move(logger));
  }

 private:
  std::mutex mutex_;
  std::forward_list<Logger> all_;
  std::atomic<const Logger*> current_;
};

}  // namespace

struct Manager::State {
  // Every line of every thread looks its appenders up; only a change of them needs the lock alone.
  std::shared_ptr<Appender> FindAppender(std::string_view name) {
    const std::shared_lock lock(mutex);
    const auto found = appenders.find(name);
    return found != appenders.end() ? found->second : nullptr;
  }

  std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<Appender>, std::less<>> appenders;
  Rules configured;
  Rules in_use;  // Of each category that has had a logger.
};

struct Logger::Route {
  Manager manager;
  std::string category;
  std::string short_name;
  std::vector<std::string> appenders;
};

Manager::Manager() : state_(std::make_shared<State>()) {
  AddAppender("stdout", NewWriterAppender(STDOUT_FILENO));
  AddAppender("stderr", NewWriterAppender(STDERR_FILENO));
}

void Manager::AddAppender(std::string name, std::shared_ptr<Appender> appender) {
  const std::lock_guard lock(state_->mutex);
  state_->appenders[std::move(name)] = std::move(appender);
}

void Manager::AddLogger(std::string category, Level level, std::vector<std::string> appenders) {
  const std::lock_guard lock(state_->mutex);
  state_->configured[std::move(category)] = {level, std::move(appenders)};
}

void Manager::AddLoggerAppender(std::string_view category,
                                const std::vector<std::string>& appenders) {
  const std::lock_guard lock(state_->mutex);
  const auto found = state_->configured.find(category);
  if (found == state_->configured.end()) return;
  std::vector<std::string>& names = found->second.appenders;
  names.insert(names.end(), appenders.begin(), appenders.end());
}

Status Manager::Configure(const Settings& settings) {
  for (const std::string& line : settings.appenders) TRY(ConfigureAppender(*this, line));
  for (const std::string& line : settings.loggers) TRY(ConfigureLogger(*this, line));
  return {};
}

Logger Manager::NewLogger(std::string_view category, std::source_location caller) const {
  const std::string name =
      category.empty() ? BaseTrimExtension(caller.file_name()) : std::string(category);

  const std::lock_guard lock(state_->mutex);
  const Rule& rule =
      state_->in_use.try_emplace(name, ChooseRule(state_->configured, name)).first->second;
  Logger logger;
  logger.level_ = rule.level;
  logger.route_ = std::make_shared<const Logger::Route>(
      Logger::Route{*this, name, Split(name, ".").back(), rule.appenders});
  return logger;
}

Logger Logger::NewLogger(std::string_view category, std::source_location caller) const {
  if (route_ == nullptr) return *this;
  return route_->manager.NewLogger(category, caller);
}

Logger Logger::WithText(std::string_view name, std::string value) const {
  StructuredData data = structured_data_ != nullptr ? *structured_data_ : StructuredData();
  data[std::string(name)] = HideSecrets(value).value_or(std::move(value));
  Logger logger = *this;
  logger.structured_data_ = std::make_shared<const StructuredData>(std::move(data));
  return logger;
}

Logger Logger::WithPrefix(std::string_view prefix) const {
  Logger logger = *this;
  logger.prefix_ = std::make_shared<const std::string>(
      prefix_ != nullptr ? fmt::format("{}{}", *prefix_, prefix) : std::string(prefix));
  return logger;
}

Logger Logger::WithEntryLimit(size_t size) const {
  Logger logger = *this;
  logger.max_entry_ = size;
  return logger;
}

Status Logger::Append(Level level, std::string_view message) const {
  return AppendCut(level, message, message.size());
}

Status Logger::AppendCut(Level level, std::string_view message, size_t size) const {
  if (route_ == nullptr || !Is(level)) return {};
  std::string prefixed;
  if (prefix_ != nullptr) {
    message = prefixed = fmt::format("{}{}", *prefix_, message);
    size += prefix_->size();
  }
  std::optional<std::string> hidden;
  if (size > max_entry_) {
    hidden = BoundEntry(message, size, max_entry_);
  } else {
    hidden = HideSecrets(message);
  }
  if (hidden) message = *hidden;
  const Entry entry{Time::Now(),           level, message, route_->category, route_->short_name,
                    structured_data_.get()};
  for (const std::string& name : route_->appenders) {
    const std::shared_ptr<Appender> appender = route_->manager.state_->FindAppender(name);
    if (appender != nullptr) TRY(appender->Append(entry), "logu: appender {}", Quote(name));
  }
  return {};
}

void Logger::PrintFormatted(Level level, fmt::string_view format, fmt::format_args args) const {
  // Only what the entry keeps is formatted into memory, however long the arguments are, and the
  // bytes of the character at the cut, which is not cut in two.
  constexpr size_t kLongestCharacter = 4;
  const size_t room =
      max_entry_ + std::min(kLongestCharacter, std::numeric_limits<size_t>::max() - max_entry_);
  std::string message;
  const size_t size = fmt::vformat_to_n(std::back_inserter(message), room, format, args).size;
  AppendCut(level, message, size).Ignore();  // There is nowhere to report it.
}

const Logger& ProcessLogger() { return ProcessLoggers::Get().Current(); }

void SetProcessLogger(Logger logger) {
  ProcessLoggers::Get().Set(std::move(logger));
  // The periodic jobs of base know no log: a program that has one hears of their skipped runs in
  // it.
  SetSkippedRunNotice([](std::string_view job) {
    ProcessLogger().Warn("The {} job is still running: its next run is skipped.", job);
  });
}

}  // namespace velmor::log
