// FileRead and FileWrite.

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "automation/components/files/files.h"
#include "automation/components/files/interruptible_reader.h"
#include "base/file.h"
#include "base/path.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

Result<std::string> ReadContent(const Helper& helper, std::string_view name) {
  if (name == "(stdin)") {
    InterruptibleReader reader(helper.GetContext(), STDIN_FILENO, "/dev/stdin");
    return ReadAll(reader);
  }

  const File file = TRY(OpenWithoutWaiting(helper.DataCanonicalPath(name)));
  InterruptibleReader reader(helper.GetContext(), file);
  return ReadAll(reader);
}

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
  std::string bytes = TRY(ReadContent(helper, name), "failed to read");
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
