// The firmware updater's log: plain lines, each written at once so that it survives whatever
// happens to the update.

#pragma once

#include <fmt/core.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/result.h"

namespace velmor::firmware {

// What the system calls the failure behind `error`: "No such file or directory".
std::string SystemText(const Error& error);

// Writes a line to standard output, where the calling scripts read the outcome.
void Say(std::string_view line);

class UpdateLog {
 public:
  // `destination` is "stdout", "stderr" or a file to append to.
  static Result<UpdateLog> Open(const std::string& destination);

  template <typename... Args>
  void Line(fmt::format_string<Args...> text, Args&&... args) {
    Write(fmt::vformat(text, fmt::make_format_args(args...)) + "\n");
  }

  void Failure(std::string_view operation, const Error& error) {
    Line("{}: {}", operation, SystemText(error));
  }

 private:
  UpdateLog() = default;

  void Write(std::string_view text);

  std::optional<File> file_;
  std::FILE* stream_ = nullptr;  // In place of the file.
};

}  // namespace velmor::firmware
