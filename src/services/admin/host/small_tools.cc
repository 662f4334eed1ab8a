#include "services/admin/host/small_tools.h"

#include "base/file.h"
#include "base/text.h"
#include "net/address.h"

namespace velmor::admin {

std::vector<std::string> ParseCommaSeparated(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  for (const std::string& piece : Split(text, ",")) {
    const std::string_view trimmed = TrimSpace(piece);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  }
  return pieces;
}

std::optional<std::string> NormalizeIPv6Address(std::string_view text) {
  return net::WithoutIPv6Zone(text);
}

Status FileCreate(Reader* content, std::string_view path, mode_t mode) {
  File file = TRY(File::Create(path, mode));
  Status written;
  if (content != nullptr) {
    if (Result<uint64_t> copied = Copy(file, *content); !copied) written = copied.error();
  }
  if (written) written = file.Close();
  if (!written) Remove(path).Ignore();  // The error that counts is the one of the writing.
  return written;
}

DirSizeResult DirSize(std::string_view path) {
  DirSizeResult result;
  const Result<FileInfo> top = StatLink(path);
  if (!top) return {0, top.error()};
  if (!top->IsFolder()) return {top->size, {}};
  result.status = WalkFolder(path, [&](const FolderEntry& entry) -> Result<WalkStep> {
    if (entry.IsFolder()) return WalkStep::kContinue;
    // Gone since the folder was listed, as the programs' journals and scratch files come and go.
    const Result<FileInfo> info = StatLink(entry.path);
    if (info.Is(kErrNotFound)) return WalkStep::kContinue;
    result.size += TRY(info).size;
    return WalkStep::kContinue;
  });
  return result;
}

}  // namespace velmor::admin
