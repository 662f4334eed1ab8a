/*
 * Finds log files in one folder by name, reads the lines of one and sends files as JSON. A file
 * belongs to the log named before the dash in its name. Downloads take two steps:
 * GetDownloadContents() notes each file's path and size, and AddTo() later opens the file and
 * streams it, so the contents are never held whole.
 */
#include "services/control/logs/log_folder.h"

#include <algorithm>
#include <set>

#include "base/encoding.h"
#include "base/file.h"
#include "base/glob.h"
#include "base/path.h"
#include "base/text.h"
#include "services/control/replies/errors.h"

namespace velmor::control {
namespace {

constexpr std::string_view kInternalLogPrefix = "nlog";

// Whole groups of three bytes, so that each piece but the last encodes without padding.
constexpr size_t kDownloadPiece = 3 * 16 * 1024;

}  // namespace

// The set drops duplicates and sorts: "core-1.log" and "core-2.log" give "core" once. GetLog()
// relies on that order for its binary search.
Result<std::vector<std::string>> LogFolder::Names() const {
  std::set<std::string> names;
  for (const FolderEntry& entry : TRY(ListFolder(path_))) {
    const Halves name = Cut(entry.name, "-");
    if (entry.IsFolder() || !name.found || name.before.starts_with(kInternalLogPrefix)) continue;
    names.emplace(name.before);
  }
  return std::vector(names.begin(), names.end());
}

// Unlike Names(), this takes only "*.log" files, needs no dash in the name and keeps the internal
// logs. A failure to list is logged and gives an empty list.
std::vector<std::string> LogFolder::GetLogNames() const {
  const Result<std::vector<std::string>> files = Glob(JoinPath(EscapeGlob(path_), "*.log"));
  if (!files) {
    log::Error("LogComponent - Unable to list log files - {}", files.error());
    return {};
  }

  std::set<std::string> names;
  for (const std::string& file : *files) names.emplace(Cut(BaseTrimExtension(file), "-").before);
  return {names.begin(), names.end()};
}

Status LogFolder::GetLog(const Context& context, const LogRequest& request,
                         const LogLineVisitor& visit) const {
  const Result<std::vector<std::string>> names = Names();
  if (!names) {
    const Error error = Errorf("Failed to get log file names. Error : {}", names.error());
    log::With("error", names.error()).Error("{}", error);
    return error;
  }
  if (!std::ranges::binary_search(*names, request.log_name)) {
    const Error error(kErrUnsupportedName,
                      fmt::format("Log [{}] is not the supported names.", request.log_name));
    log::Error("{}", error);
    return error;
  }

  const std::string name = request.FileName();
  const std::string path = JoinPath(path_, name);
  // Every manager writes the folder, and may leave a pipe, a socket or a link there.
  Result<SharedFile> file =
      IsPlainName(name) ? SharedFile::Open(path_, name, kAnyFileSize) : Error(kErrNotFound);
  // A known log may have no file for this request, so that is a success in which `visit` is never
  // called. A name that is not plain ends here too.
  if (file.Is(kErrNotFound) || file.Is(kErrOutsideFolder) || file.Is(kErrNotRegularFile)) {
    log::With("path", path).Info("File[{}] not found.", path);
    return {};
  }
  if (!file) {
    const Error error = Errorf("file[{}] can not open. Error : {}", path, file.error());
    log::With("path", path).With("error", file.error()).Error("{}", error);
    return error;
  }
  return Logged(ReadLogLines(context, *file, request, visit));
}

Result<std::vector<DownloadContents>> LogFolder::GetDownloadContents(std::string_view log_name,
                                                                     std::string_view day) const {
  // Only the log name is lowered: "Core" and day "7" look for names that start with "core-7".
  const std::string prefix = fmt::format("{}-{}", AsciiLower(log_name), day);
  std::vector<DownloadContents> files;
  for (FolderEntry& entry : TRY(ListFolder(path_))) {
    if (entry.IsFolder() || !entry.name.starts_with(prefix)) continue;
    const Result<FileInfo> info = Logged(StatLink(entry.path));
    // A file that cannot be examined is skipped, so it does not fail the others.
    if (!info || !info->IsRegular()) continue;
    files.push_back(
        {std::move(entry.name), info->ModifiedTime().Local(), info->size, std::move(entry.path)});
  }
  return files;
}

Status DownloadContents::AddTo(json::ArrayWriter& list, Writer& out) const {
  // Opened before list.Begin(), so that a file that cannot be opened adds nothing to the array.
  Result<SharedFile> file =
      Logged(SharedFile::Open(FolderName(path), BaseName(path), kAnyFileSize));
  if (!file) return {};

  TRY(list.Begin());
  // Leaves the "Contents" string open for the pieces below; base64 needs no escaping in JSON.
  TRY(out.Write(fmt::format(R"({{"Name":{},"Updated":{},"Size":{},"Contents":")",
                            TRY(json::Encode(name)), TRY(json::Encode(updated)), size)));
  Base64Writer contents(out);
  std::string piece(kDownloadPiece, '\0');
  // Sends no more than the size noted earlier, so a log that has grown still matches its "Size".
  // With 100000 bytes and full reads, the pieces are 49152, 49152 and 1696.
  for (uint64_t left = size; left > 0;) {
    const size_t count =
        TRY(file->Read(std::span(piece).first(std::min<uint64_t>(left, piece.size()))));
    // Reading nothing means the file ended early; without this check the loop would never finish.
    if (count == 0) return Errorf("log file [{}] shrank while it was being sent", name);
    TRY(contents.Write(std::string_view(piece).substr(0, count)));
    left -= count;
  }
  // Must come before the closing quote, since the last group of bytes may still be waiting for its
  // padding.
  TRY(contents.Finish());
  return out.Write(R"("})");
}

}  // namespace velmor::control
