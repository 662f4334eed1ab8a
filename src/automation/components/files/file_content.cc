// FileRead and FileWrite.

#include <poll.h>

#include <cerrno>
#include <cstdio>

#include "automation/components/files/files.h"
#include "base/file.h"
#include "base/path.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

// The process's standard input, which may be a terminal or a pipe that never ends.
class StandardInput : public Reader {
 public:
  explicit StandardInput(const Context& context) : context_(context) {}

  Result<size_t> Read(std::span<char> buffer) override {
    TRY(context_.WaitForDescriptor(STDIN_FILENO, POLLIN));
    const ssize_t count = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count < 0) return SystemError("read /dev/stdin", errno);
    return count;
  }

 private:
  const Context& context_;
};

Status WriteToStream(std::FILE* stream, std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) < bytes.size() ||
      std::fflush(stream) != 0) {
    return SystemError("failed to write", errno);
  }
  return {};
}

Status WriteToFile(const std::string& path, std::string_view bytes, bool append) {
  TRY(MakeFolders(FolderName(path)), "failed to mkdir");
  File file = TRY(append ? File::Append(path) : File::Create(path), "failed to open");
  TRY(file.Write(bytes), "failed to write");
  TRY(file.Close(), "failed to write");
  return {};
}

}  // namespace

Outcome FileRead(Helper& helper, Payload&) {
  const std::string name = TRY(helper.GetProperties().GetStringRequired("Filename"));
  StandardInput standard_input(helper.GetContext());
  std::string bytes =
      TRY(name == "(stdin)" ? ReadAll(standard_input) : ReadFile(helper.DataCanonicalPath(name)),
          "failed to read");
  return NewPayload(Blob{std::move(bytes)});
}

Outcome FileWrite(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string name = TRY(properties.GetStringRequired("Filename"));
  const std::string bytes = val::Binary(input.GetPayload());

  if (name == "(stdout)" || name == "(stderr)") {
    TRY(WriteToStream(name == "(stdout)" ? stdout : stderr, bytes));
  } else {
    TRY(WriteToFile(helper.DataCanonicalPath(name), bytes,
                    properties.GetBoolDefault("Append", false)));
  }

  Payload output = NewPayload(input.GetPayload());
  output.variables.Set("WrittenSize", std::ssize(bytes));
  return output;
}

}  // namespace velmor::action
