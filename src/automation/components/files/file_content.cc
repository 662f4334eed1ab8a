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

// What FileRead holds in memory at most: a device or a pipe may never end.
constexpr size_t kMaxReadSize = size_t{256} << 20;

Result<std::string> ReadBounded(Reader& reader, std::string_view path, size_t expected = 0) {
  Result<std::string> content = ReadAll(reader, kMaxReadSize, expected);
  if (content.Is(kErrTooLarge)) return Errorf(kErrTooLarge, "read {}: too large", path);
  return content;
}

Result<std::string> ReadContent(const Helper& helper, std::string_view name) {
  if (name == "(stdin)") {
    InterruptibleReader reader(helper.GetContext(), STDIN_FILENO, "/dev/stdin");
    return ReadBounded(reader, "/dev/stdin");
  }

  const File file = TRY(OpenWithoutWaiting(helper.DataCanonicalPath(name)));
  // A regular file too large is refused by its size, before any of it is read.
  const FileInfo info = TRY(file.Stat());
  if (info.IsRegular() && info.size > kMaxReadSize) {
    return Errorf(kErrTooLarge, "read {}: too large", file.Path());
  }
  InterruptibleReader reader(helper.GetContext(), file);
  return ReadBounded(reader, file.Path(), info.IsRegular() ? info.size : 0);
}

Status WriteToStream(std::FILE* stream, std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) < bytes.size() ||
      std::fflush(stream) != 0) {
    return SystemError("failed to write", errno);
  }
  return {};
}

Status WriteToFile(const std::string& path, std::string_view bytes, bool append,
                   const Context& context) {
  TRY(MakeFolders(FolderName(path)), "failed to mkdir");
  // A named pipe that nobody reads fails here at once: waiting for a reader would hold the run's
  // end and the program's stop. The file is opened to be continued even when it is to be
  // replaced, so that its old content goes only once the disk has room for the new.
  File file = TRY(File::CreateWithoutWaiting(path, /*append=*/true), "failed to open");
  // A pipe or a device takes no room on the disk, and cannot be emptied.
  if (TRY(file.Stat(), "failed to open").IsRegular()) {
    TRY(file.ChargeToDisk(bytes.size()), "failed to write");
    if (!append) TRY(file.Truncate(0), "failed to write");
  }
  // A pipe whose reader has stopped reading is waited for only while the run lasts.
  TRY(file.Write(bytes, context), "failed to write");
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
  const std::string bytes = TRY(val::CheckedBinary(input.GetPayload()), "failed to write");

  if (name == "(stdout)" || name == "(stderr)") {
    TRY(WriteToStream(name == "(stdout)" ? stdout : stderr, bytes));
  } else {
    TRY(WriteToFile(helper.DataCanonicalPath(name), bytes,
                    properties.GetBoolDefault("Append", false), helper.GetContext()));
  }

  Payload output = NewPayload(input.GetPayload());
  output.variables.Set("WrittenSize", std::ssize(bytes));
  return output;
}

}  // namespace velmor::action
