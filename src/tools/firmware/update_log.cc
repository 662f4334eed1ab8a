#include "tools/firmware/update_log.h"

#include <cstdio>
#include <system_error>

namespace velmor::firmware {
namespace {

void WriteNow(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string SystemText(const Error& error) {
  const int number = ErrorNumber(error);
  return number == 0 ? error.Text() : std::generic_category().message(number);
}

void Say(std::string_view line) { WriteNow(stdout, fmt::format("{}\n", line)); }

Result<UpdateLog> UpdateLog::Open(const std::string& destination) {
  UpdateLog log;
  if (destination == "stdout") {
    log.stream_ = stdout;
  } else if (destination == "stderr") {
    log.stream_ = stderr;
  } else {
    log.file_.emplace(TRY(File::Append(destination)));
  }
  return log;
}

void UpdateLog::Write(std::string_view text) {
  if (file_) {
    file_->Write(text).Ignore();  // A full disk is no reason to leave the dongle half written.
  } else {
    WriteNow(stream_, text);
  }
}

}  // namespace velmor::firmware
