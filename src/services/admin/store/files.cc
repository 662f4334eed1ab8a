#include "services/admin/store/files.h"

#include <fmt/format.h>

#include <set>

#include "base/file.h"
#include "base/path.h"
#include "base/uuid.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kModelPrefix = "model/";
constexpr std::string_view kKioskPrefix = "kiosk/";

// `owners` and then `name` below `folder`, or empty when they would lead elsewhere: each owner is
// one element, a folder of its own, and the name must stay inside the last owner's folder, so that
// no name reaches another owner's files.
std::string Inside(std::string_view folder, std::initializer_list<std::string_view> owners,
                   std::string_view name) {
  if (folder.empty()) return {};
  std::string path = CleanPath(folder);
  for (const std::string_view owner : owners) {
    if (!IsPlainName(owner)) return {};
    path = JoinPath(path, owner);
  }
  const Result<std::string> confined = ConfinePathStrictly(path, name);
  if (!confined || *confined == path) return {};
  return *confined;
}

// The extension of the last element, dot included.
std::string ExtensionOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

}  // namespace

FileInfo FileInfo::Make(FileType type, const FileUser& user, std::string_view folder,
                        std::string_view filename) {
  FileInfo info{.uuid = Uuid::Random().ToString(),
                .file_type = static_cast<int64_t>(type),
                .filename = std::string(filename),
                .ext = ExtensionOf(filename)};
  switch (type) {
    case FileType::kOrganization:
    case FileType::kUser:
      info.owner_id = user.user_id;
      info.folder = NormalizeFilepath(folder);
      break;
    case FileType::kFeedback:
      info.owner_id = user.user_id;
      info.folder = user.username;
      break;
    default:
      info.folder = NormalizeFilepath(folder);
  }
  return info;
}

bool FileInfo::Accesible(const FileUser& user) const {
  return file_type != static_cast<int64_t>(FileType::kUser) || owner_id == user.user_id;
}

std::string FileInfo::LocalPath(const FileFolders& folders) const {
  switch (static_cast<FileType>(file_type)) {
    case FileType::kOrganization:
    case FileType::kUser:
      if (owner_id.empty() || uuid.empty()) return {};
      return Inside(folders.files, {owner_id}, uuid + ext);
    case FileType::kFeedback:
      if (folder.empty() || filename.empty()) return {};
      return Inside(folders.feedback, {folder}, filename);
    default:
      return {};
  }
}

TableDefinition FileInfoTable() {
  return {.name = std::string(kFileInfoTable),
          .columns = ColumnsOf<FileInfo>(),
          .primary_key = {"uuid"}};
}

Status InsertFileOfOwner(const Database& database, const FileInfo& info) {
  return database.Transact([&info](Connection& transaction) -> Status {
    const int64_t owners = TRY(
        transaction.One<int64_t>("SELECT count(*) FROM users WHERE user_id = ?", info.owner_id));
    if (owners == 0) return Errorf("the owner {} is no user", info.owner_id).WithKind(kErrNotFound);
    TRY(Insert(transaction, kFileInfoTable, info));
    return {};
  });
}

Status StoreFileSize(const Database& database, std::string_view uuid, int64_t size,
                     const Time& updated_at) {
  // Asked in the change, since a server counts only the rows that a write changed.
  return database.Transact([&](Connection& transaction) -> Status {
    const int64_t records =
        TRY(transaction.One<int64_t>("SELECT count(*) FROM file_infos WHERE uuid = ?", uuid));
    if (records == 0) return Errorf("the file {} is no more", uuid).WithKind(kErrNotFound);
    TRY(transaction.Execute("UPDATE file_infos SET file_size=?, updated_at=? WHERE uuid=?", size,
                            updated_at, uuid));
    return {};
  });
}

Status DeleteFileRecord(const Executor& database, std::string_view uuid) {
  TRY(database.Execute("DELETE FROM file_infos WHERE uuid=?", uuid));
  return {};
}

Result<std::vector<FileInfo>> DeleteFilesOfOwner(const Executor& database,
                                                 std::string_view owner_id) {
  std::vector<FileInfo> feedback = TRY(
      database.All<FileInfo>(fmt::format("SELECT {} FROM {} WHERE owner_id = ? AND file_type = ?",
                                         ColumnList<FileInfo>(), kFileInfoTable),
                             owner_id, static_cast<int64_t>(FileType::kFeedback)));
  TRY(database.Execute("DELETE FROM file_infos WHERE owner_id = ?", owner_id));
  return feedback;
}

std::string NormalizeFilepath(std::string_view path) {
  return CleanPath(path.starts_with('/') ? std::string(path) : "/" + std::string(path));
}

void RemoveFolderForUser(const FileFolders& folders, const FileUser& user) {
  if (!IsPlainName(user.user_id)) return;
  const std::string folder = Inside(folders.files, {}, user.user_id);
  if (!folder.empty()) RemoveAll(folder).Ignore();
}

void RemoveFeedbackFiles(const FileFolders& folders, const std::vector<FileInfo>& records) {
  std::set<std::string> owners;
  for (const FileInfo& record : records) {
    if (record.LocalPath(folders).empty()) continue;
    // Below the folder of feedback, following no link that came into the way.
    RemoveAllBelow(folders.feedback, JoinPath(record.folder, record.filename)).Ignore();
    owners.insert(record.folder);
  }
  // A folder of another user's files too, who was given the name later, stays.
  for (const std::string& owner : owners) {
    const std::string folder = Inside(folders.feedback, {}, owner);
    if (!folder.empty()) Remove(folder).Ignore();
  }
}

bool IsModelPath(std::string_view path) { return path.starts_with(kModelPrefix); }
bool IsKioskPath(std::string_view path) { return path.starts_with(kKioskPrefix); }

std::string ModelLocalPath(const FileFolders& folders, std::string_view path) {
  if (!IsModelPath(path)) return {};
  return Inside(folders.models, {}, path.substr(kModelPrefix.size()));
}

std::string KioskLocalPath(const FileFolders& folders, std::string_view path) {
  if (!IsKioskPath(path)) return {};
  return Inside(folders.kiosk, {}, path.substr(kKioskPrefix.size()));
}

bool IsKioskAccessible(const FileFolders& folders, const FileUser& user, std::string_view path) {
  if (folders.kiosk.empty() || !IsKioskPath(path)) return false;
  std::string_view rest = path.substr(kKioskPrefix.size());
  rest.remove_suffix(ExtensionOf(rest).size());
  return !user.org_id.empty() && rest == user.org_id;
}

}  // namespace velmor::admin
