// Stored files, and the download paths that name a model package or a kiosk wallpaper directly.
// Every local path lies inside the folder of its kind: a name that would climb out of it has no
// local path, which callers take for a missing file.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/admin/store/database.h"
#include "services/admin/store/folders.h"

namespace velmor::admin {

enum class FileType : int64_t { kOrganization = 0, kUser = 1, kFeedback = 4 };

// Whoever a file is looked up for.
struct FileUser {
  std::string user_id;
  std::string username;
  std::string org_id;
};

struct FileInfo {
  Time created_at;
  Time updated_at;
  std::string uuid;
  int64_t file_type = 0;
  std::string owner_id;
  std::string folder;  // The listed folder; the uploader's user name for feedback.
  std::string filename;
  std::string ext;
  int64_t file_size = 0;

  static constexpr std::tuple kColumns{Column("created_at", &FileInfo::created_at),
                                       Column("updated_at", &FileInfo::updated_at),
                                       Column("uuid", &FileInfo::uuid),
                                       Column("file_type", &FileInfo::file_type),
                                       Column("owner_id", &FileInfo::owner_id),
                                       Column("folder", &FileInfo::folder),
                                       Column("filename", &FileInfo::filename),
                                       Column("ext", &FileInfo::ext),
                                       Column("file_size", &FileInfo::file_size)};

  // A new record with a random UUID; not stored.
  static FileInfo Make(FileType type, const FileUser& user, std::string_view folder,
                       std::string_view filename);

  // A user's own file only for its owner; every other file for everybody signed in.
  bool Accesible(const FileUser& user) const;

  // Empty when the file has no place, or its place would lie outside its folder.
  std::string LocalPath(const FileFolders& folders) const;
};

inline constexpr std::string_view kFileInfoTable = "file_infos";
TableDefinition FileInfoTable();

// The changes of the records. A record is made only while its owner is a user of the store, in one
// change with that check, so that a user removed while an upload came in owns no new file: a
// removed owner fails the creation with kErrNotFound. An upload's size is stored only while its
// record is there, and a record that went meanwhile, with its owner, fails that with kErrNotFound.
Status InsertFileOfOwner(const Database& database, const FileInfo& info);
Status StoreFileSize(const Database& database, std::string_view uuid, int64_t size,
                     const Time& updated_at);
Status DeleteFileRecord(const Executor& database, std::string_view uuid);
// The records of every file of the user; for the user's removal, in its change. Gives the records
// of the user's feedback files, which lie outside the user's folder of files, so that they are
// removed once the change is made (RemoveFeedbackFiles()).
Result<std::vector<FileInfo>> DeleteFilesOfOwner(const Executor& database,
                                                 std::string_view owner_id);

// "/" in front, no empty, "." or ".." elements, no "/" at the end; ".." stops at the root.
std::string NormalizeFilepath(std::string_view path);

// Removes the user's folder of files with everything in it; errors are ignored.
void RemoveFolderForUser(const FileFolders& folders, const FileUser& user);
// Removes the feedback files of `records`, and each folder of them that is left empty; errors are
// ignored.
void RemoveFeedbackFiles(const FileFolders& folders, const std::vector<FileInfo>& records);

bool IsModelPath(std::string_view path);
bool IsKioskPath(std::string_view path);
std::string ModelLocalPath(const FileFolders& folders, std::string_view path);
std::string KioskLocalPath(const FileFolders& folders, std::string_view path);
// Whether the wallpaper's name, less its extension, is the user's organisation.
bool IsKioskAccessible(const FileFolders& folders, const FileUser& user, std::string_view path);

}  // namespace velmor::admin
