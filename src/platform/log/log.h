// Writing to the log, through the process's logger or through one of a category of its own:
//
//   log::Info("listening on port {}", port);
//   logger.With("host", host).Error("failed to fetch: {}", error);
//
// An entry below the logger's level costs one comparison and is not formatted. Failures to write
// are dropped. Loggers are made by the Manager of platform/log/manager.h. What an entry says
// reaches no appender with a secret in it (platform/log/secrets.h), and no line with a control in
// it.

#pragma once

#include <fmt/core.h>

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/log/entry.h"

namespace velmor::log {

// How long an entry's message may be unless its logger names another bound
// (Logger::WithEntryLimit): what is longer is cut there, and says how long it was, so that no
// sender can fill the log with one entry. The logs manager's datagrams take a little more.
inline constexpr size_t kMaxEntrySize = size_t{16} << 10;

// A cheap, immutable handle that any number of threads may share.
class Logger {
 public:
  // Writes nothing.
  Logger() = default;

  // The logger of another category, from the same manager; an empty category is the caller's file
  // name, as for Manager::NewLogger.
  Logger NewLogger(std::string_view category,
                   std::source_location caller = std::source_location::current()) const;

  // This logger, with a field added to the structured data of its entries.
  template <typename T>
  Logger With(std::string_view name, const T& value) const {
    return WithText(name, fmt::vformat("{}", fmt::make_format_args(value)));
  }

  // This logger, with `prefix` put before the message of each entry, after any prefix it has.
  Logger WithPrefix(std::string_view prefix) const;

  // This logger, with messages cut at `size` bytes in place of kMaxEntrySize.
  Logger WithEntryLimit(size_t size) const;

  // Whether entries of `level` are written.
  bool Is(Level level) const { return level >= level_; }

  // Hands an entry to the logger's appenders in order, as far as the first that fails. A message
  // past the logger's bound is cut.
  Status Append(Level level, std::string_view message) const;

  template <typename... Args>
  void Print(Level level, fmt::format_string<Args...> format, const Args&... args) const {
    if (Is(level)) PrintFormatted(level, format, fmt::make_format_args(args...));
  }
  template <typename... Args>
  void Trace(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(Level::kTrace, format, args...);
  }
  template <typename... Args>
  void Debug(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(Level::kDebug, format, args...);
  }
  template <typename... Args>
  void Info(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(Level::kInfo, format, args...);
  }
  template <typename... Args>
  void Warn(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(Level::kWarn, format, args...);
  }
  template <typename... Args>
  void Error(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(Level::kError, format, args...);
  }

  // Only writes; ending the process is up to the caller.
  template <typename... Args>
  void Fatal(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(Level::kFatal, format, args...);
  }

 private:
  friend class Manager;
  struct Route;

  Logger WithText(std::string_view name, std::string value) const;
  // Append() of a message that was `size` bytes long before it was formatted no further.
  Status AppendCut(Level level, std::string_view message, size_t size) const;
  void PrintFormatted(Level level, fmt::string_view format, fmt::format_args args) const;

  Level level_ = Level::kFatal;
  size_t max_entry_ = kMaxEntrySize;
  std::shared_ptr<const Route> route_;
  std::shared_ptr<const StructuredData> structured_data_;
  std::shared_ptr<const std::string> prefix_;
};

// The logger of the functions below. Until one is set, bare messages of every level go to standard
// output. Both may be called from any thread, and the reference stays valid.
const Logger& ProcessLogger();
void SetProcessLogger(Logger logger);

template <typename T>
Logger With(std::string_view name, const T& value) {
  return ProcessLogger().With(name, value);
}

template <typename... Args>
void Trace(fmt::format_string<Args...> format, const Args&... args) {
  ProcessLogger().Trace<Args...>(format, args...);
}
template <typename... Args>
void Debug(fmt::format_string<Args...> format, const Args&... args) {
  ProcessLogger().Debug<Args...>(format, args...);
}
template <typename... Args>
void Info(fmt::format_string<Args...> format, const Args&... args) {
  ProcessLogger().Info<Args...>(format, args...);
}
template <typename... Args>
void Warn(fmt::format_string<Args...> format, const Args&... args) {
  ProcessLogger().Warn<Args...>(format, args...);
}
template <typename... Args>
void Error(fmt::format_string<Args...> format, const Args&... args) {
  ProcessLogger().Error<Args...>(format, args...);
}
template <typename... Args>
void Fatal(fmt::format_string<Args...> format, const Args&... args) {
  ProcessLogger().Fatal<Args...>(format, args...);
}

}  // namespace velmor::log
