#include "services/admin/host/host_file.h"

#include "base/file.h"
#include "base/file_change.h"
#include "base/io.h"
#include "base/path.h"
#include "base/scratch_file.h"

namespace velmor::admin {
namespace {

// Writes `lines` to a new private file beside `path` and renames it over `path`.
Status Replace(std::string_view path, std::string_view pattern,
               const std::vector<std::string>& lines) {
  size_t size = 0;
  for (const std::string& line : lines) {
    if (line.size() > kHostLineLimit) {
      return Errorf(kErrTooLarge, "write {}: a line is longer than {} bytes", path, kHostLineLimit);
    }
    size += line.size() + 1;
  }
  if (size > kHostFileLimit) {
    return Errorf(kErrTooLarge, "write {}: more than {} bytes", path, kHostFileLimit);
  }
  const std::string folder = FolderName(path);
  ScratchFile scratch = TRY(ScratchFile::Create(folder, pattern));
  std::string content;
  for (const std::string& line : lines) content.append(line).push_back('\n');
  TRY(scratch.Get().Write(content));
  return scratch.RenameTo(path);
}

}  // namespace

Result<std::vector<std::string>> ReadHostLines(std::string_view path) {
  // Some lie where others write, such as the compose file in the hub account's home: what stands
  // there must neither hold the service nor fill its memory.
  File file = TRY(OpenRegularFile(path));
  BufferedReader reader(file);
  std::vector<std::string> lines;
  size_t size = 0;
  while (true) {
    // Room for the line feed and a carriage return before it.
    std::string line = TRY(reader.ReadLine(kHostLineLimit + 2), "read {}", path);
    if (line.empty()) return lines;
    size += line.size();
    if (size > kHostFileLimit) {
      return Errorf(kErrTooLarge, "read {}: more than {} bytes", path, kHostFileLimit);
    }
    if (line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kHostLineLimit) {
      return Errorf(kErrTooLarge, "read {}: a line is longer than {} bytes", path, kHostLineLimit);
    }
    lines.push_back(std::move(line));
  }
}

Status RewriteHostFile(std::string_view path, std::string_view pattern, const LineEdit& edit) {
  const KeyedLocks::Held held = TRY(HoldFile(Context(), path));
  std::vector<std::string> lines = TRY(ReadHostLines(path));
  if (!TRY(edit(lines))) return {};
  return Replace(path, pattern, lines);
}

Status WriteHostFile(std::string_view path, std::string_view pattern,
                     const std::vector<std::string>& lines) {
  return Replace(path, pattern, lines);
}

}  // namespace velmor::admin
