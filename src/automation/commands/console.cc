#include "automation/commands/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/file.h"
#include "base/io.h"
#include "platform/daemon/layered_settings.h"
#include "platform/log/manager.h"

namespace velmor::commands {
namespace {

class StandardInput : public Reader {
 public:
  Result<size_t> Read(std::span<char> buffer) override {
    const size_t count = std::fread(buffer.data(), 1, buffer.size(), stdin);
    if (std::ferror(stdin) != 0) return SystemError("read /dev/stdin", errno);
    return count;
  }
};

Error PayloadTooLarge(std::string_view name) {
  return Errorf(kErrTooLarge, "read {}: too large, more than {} MiB", name, kLargestPayload >> 20);
}

Result<std::string> ReadPayload(Reader& reader, std::string_view name) {
  Result<std::string> content = ReadAll(reader, kLargestPayload);
  if (content.Is(kErrTooLarge)) return PayloadTooLarge(name);
  return content;
}

}  // namespace

log::Logger SetUpConsoleLogging(const Configuration& configuration, const std::string& appender,
                                bool debug) {
  log::Manager manager;
  manager.SetRootLogger(log::Level::kInfo, {appender});
  // The command runs even with faulty log settings.
  manager.Configure(ReadLogSettings(configuration, "client.log")).Ignore();
  if (debug) manager.SetRootLogger(log::Level::kDebug, {appender});

  const log::Logger logger = manager.NewLogger("fernwick.client");
  log::SetProcessLogger(logger);
  return logger;
}

bool IsStdinPipe() {
  struct stat input = {};
  if (fstat(STDIN_FILENO, &input) != 0) return false;
  return S_ISFIFO(input.st_mode) || S_ISREG(input.st_mode) || input.st_size > 0;
}

Result<std::string> ReadStandardInput() {
  StandardInput input;
  return TRY(ReadPayload(input, "/dev/stdin"), "failed to read stdin");
}

Result<std::string> ReadPayloadFile(std::string_view name) {
  // A pipe is a payload too, as a shell's process substitution gives one.
  Result<std::string> content = ReadStream(name, kLargestPayload);
  if (content.Is(kErrTooLarge)) return PayloadTooLarge(name);
  return content;
}

void PrintBytes(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace velmor::commands
