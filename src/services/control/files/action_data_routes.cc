/*
 * Lets clients list, create, rename, delete, upload and download what lies in the action data
 * folder. A handler decodes its input, turns the folder and name into a location through Locate(),
 * LocateInFolder() or LocateFile(), checks what exists there, and then lets the `FileArea` or a
 * transfer helper do the work. Since other requests may change the disk between check and work,
 * the handlers that create, rename or upload map the errors of the work to the same messages as
 * the checks. The handlers keep no state of their own.
 */
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/rest/body_bounds.h"
#include "services/control/files/routes.h"
#include "services/control/files/transfers.h"
#include "services/control/replies/replies.h"

// The messages here differ in their capitals from route to route. Clients know them that way.

namespace velmor::control {
namespace {

using http::Request;
using http::Response;

// 10 << 20 bytes are 10 MiB.
constexpr size_t kUploadMemoryLimit = 10 << 20;
// Grants reading and writing but no execution.
constexpr mode_t kUploadMode = 0666;

struct DataFile {
  std::string name;
  std::string folder_path;

  static constexpr auto kFields =
      Fields(Field("Name", &DataFile::name), Field("FolderPath", &DataFile::folder_path));
};

struct DataFolder {
  std::string parent_folder_path;
  std::string path;
  std::string name;
  std::vector<DataFolder> folders;
  std::vector<DataFile> files;

  static constexpr auto kFields =
      Fields(Field("ParentFolderPath", &DataFolder::parent_folder_path),
             Field("Path", &DataFolder::path), Field("Name", &DataFolder::name),
             Field("Folders", &DataFolder::folders), Field("Files", &DataFolder::files));
};

struct FolderRequest {
  std::string name;
  std::string path;

  static constexpr auto kFields =
      Fields(Field("Name", &FolderRequest::name), Field("Path", &FolderRequest::path));
};

// The base leaves `folder` out of its fields, because clients send it under one key for folders
// and another for files. Each derived type adds the key it needs.
struct Renaming {
  std::string old_name;
  std::string new_name;
  std::string folder;

  static constexpr auto kFields =
      Fields(Field("OldName", &Renaming::old_name), Field("NewName", &Renaming::new_name));
};

// RenameEntry() takes the noun for its messages, the test for existence and the fields to decode
// from these static members, so a further kind must offer all three.
struct FolderRenaming : Renaming {
  static constexpr std::string_view kNoun = "Folder";
  static constexpr auto kExists = FolderExists;
  static constexpr auto kFields =
      Fields(Renaming::kFields, Field("ParentFolderPath", &Renaming::folder));
};

struct FileRenaming : Renaming {
  static constexpr std::string_view kNoun = "File";
  static constexpr auto kExists = FileExists;
  static constexpr auto kFields = Fields(Renaming::kFields, Field("FolderPath", &Renaming::folder));
};

// Only the root has an empty path, and it gets a fixed label in place of its name on disk. For a
// folder "a/b" the result has the parent "a", the path "a/b" and the name "b", and its files get
// "a/b" as their folder.
DataFolder ToDataFolder(const Folder& folder) {
  DataFolder tree{.name = "[Action Data Folder]"};
  if (!folder.path.empty()) tree = {folder.parent_folder_path, folder.path, folder.name};

  for (const Folder& child : folder.folders) tree.folders.push_back(ToDataFolder(child));
  for (const Node& file : folder.files) tree.files.push_back({file.name, folder.path});
  return tree;
}

// `parameter` is the key as the route's clients spell it, which is why callers pass "Name" in one
// place and "name" in another.
Status Require(std::string_view parameter, std::string_view value) {
  if (value.empty()) return ParameterError(parameter, "is null or empty.");
  return {};
}

// Turns a location outside the area into a parameter error that shows the client's own input, not
// the path on disk.
Error OutsideError(std::string_view folder, std::string_view name, std::string_view label) {
  return Errorf(kErrParameter, "Outside of the data folder. {} = {}, name = {}", label, folder,
                name);
}

// A folder's path may hold no dot at all. `label` is what messages call it.
Result<std::string> Locate(const FileArea& area, std::string_view folder, std::string_view name,
                           std::string_view label = "path") {
  // This concerns the folder alone: "a.b" is refused as a folder, while a name such as "x.txt"
  // gets through to the area's own test.
  if (Contains(folder, '.')) {
    return Errorf(kErrParameter, "Relative paths are not allowed. {} = {}", label, folder);
  }
  Result<std::string> location = area.Locate(folder, name);
  if (location) return location;
  return OutsideError(folder, name, label);
}

// The same, and the folder must exist unless it is the data folder, named by an empty path.
Result<std::string> LocateInFolder(const FileArea& area, std::string_view folder,
                                   std::string_view name = {}, std::string_view label = "path") {
  std::string location = TRY(Locate(area, folder, name, label));
  // `location` includes the name, so the folder has to be located once more by itself. With an
  // empty name the two are the same.
  if (!folder.empty() && !FolderExists(TRY(area.Locate(folder)))) {
    return Errorf(kErrResourceNotFound, "Folder not found. {} = {}", label, folder);
  }
  return location;
}

Result<std::string> LocateFile(const FileArea& area, const DataFile& file) {
  std::string location = TRY(LocateInFolder(area, file.folder_path, file.name));
  if (FileExists(location)) return location;
  return Errorf(kErrResourceNotFound, "File not found. path = {}, name = {}", file.folder_path,
                file.name);
}

Result<Response> GetFolder(const FileArea& area, Request& request) {
  // With no "path" in the query this is the data folder itself, which is listed even when it is
  // missing and then looks empty.
  const std::string location = TRY(LocateInFolder(area, request.QueryValue("path")));
  return JsonReply(ToDataFolder(area.FolderAt(location, FileArea::kWholeTree)));
}

Result<Response> CreateFolder(const FileArea& area, Request& request) {
  const auto folder = TRY(DecodeBody<FolderRequest>(request));
  TRY(Require("Name", folder.name));
  const std::string location = TRY(LocateInFolder(area, folder.path, folder.name, "Path"));
  if (FolderExists(location)) {
    return Errorf(kErrParameter, "Already exist. Path = {}, Name = {}", folder.path, folder.name);
  }

  // The parent was found above, so it is not made here. If it has vanished since, the creation
  // fails.
  const Status made = area.MakeFolderAt(location, false);
  // Something may have taken the name since the check above, and the client gets the same answer
  // as if it had been there before.
  if (made.Is(kErrExists)) {
    return Errorf(kErrParameter, "Already exist. Path = {}, Name = {}", folder.path, folder.name);
  }
  if (made.Is(kErrOutsideFolder)) return OutsideError(folder.path, folder.name, "Path");
  TRY(made);
  return http::TextResponse("OK");
}

Result<Response> DeleteFolder(const FileArea& area, Request& request) {
  const auto folder = TRY(DecodeBody<FolderRequest>(request));
  // An empty path would pass LocateInFolder() as the data folder, so it is refused first.
  if (folder.path.empty()) return Error("Source folder is null or empty.");
  const std::string location = TRY(LocateInFolder(area, folder.path));
  // A path that is not empty may still lead to the root, as one made of slashes can, so the
  // location is compared as well.
  if (area.IsRoot(location)) {
    return Errorf(kErrParameter, "The data folder cannot be deleted. path = {}", folder.path);
  }

  const Status removed = area.RemoveAt(location);
  if (removed.Is(kErrOutsideFolder)) return OutsideError(folder.path, "", "path");
  TRY(removed);
  return http::EmptyResponse();
}

template <typename Kind>
Result<Response> RenameEntry(const FileArea& area, Request& request) {
  // The body is decoded as `Kind` and then cut down to its base. Nothing is lost, since `Kind`
  // adds static members only.
  const Renaming renaming = TRY(DecodeBody<Kind>(request));
  TRY(Require("OldName", renaming.old_name));
  TRY(Require("NewName", renaming.new_name));
  // A missing folder gets no message of its own here: it shows up below as an old entry that is
  // not found.
  const std::string from = TRY(Locate(area, renaming.folder, renaming.old_name));
  const std::string to = TRY(Locate(area, renaming.folder, renaming.new_name));

  if (!Kind::kExists(from)) {
    return Errorf(kErrResourceNotFound, "{} not found. path = {}, oldName = {}", Kind::kNoun,
                  renaming.folder, renaming.old_name);
  }
  // The test looks for the same kind only. When a file holds the new name of a folder, it is
  // RenameAt() that must refuse.
  if (Kind::kExists(to)) {
    return Errorf(kErrParameter, "{} is already exists. path = {}, newName = {}", Kind::kNoun,
                  renaming.folder, renaming.new_name);
  }
  // What came to `to` since the check, by another rename or an upload, is never replaced.
  const Status renamed = area.RenameAt(from, to);
  if (renamed.Is(kErrOutsideFolder))
    return OutsideError(renaming.folder, renaming.new_name, "path");
  if (renamed.Is(kErrExists)) {
    return Errorf(kErrParameter, "{} is already exists. path = {}, newName = {}", Kind::kNoun,
                  renaming.folder, renaming.new_name);
  }
  // The error is put down to the old entry only if that is really gone. Otherwise it goes out as
  // it came.
  if (renamed.Is(kErrNotFound) && !PathExists(from)) {
    return Errorf(kErrResourceNotFound, "{} not found. path = {}, oldName = {}", Kind::kNoun,
                  renaming.folder, renaming.old_name);
  }
  TRY(renamed);
  return http::EmptyResponse();
}

Result<Response> DownloadFile(const FileArea& area, Request& request) {
  const DataFile file{request.QueryValue("name"), request.QueryValue("folderpath")};
  TRY(Require("name", file.name));
  const std::string location = TRY(LocateFile(area, file));
  return DownloadReply(request, area.Root(), location, {{"filename", file.name}});
}

// Only PUT replaces a file.
Result<Response> UploadFile(const FileArea& area, Request& request) {
  // POST creates and PUT may replace. The method also decides which key an empty name is reported
  // under.
  const bool must_be_new = request.method == "POST";
  const Upload upload(request, kUploadMemoryLimit);
  // Its missing values would hide the cause.
  if (request.PassesBodyLimit()) return http::BodyTooLarge();
  const DataFile file{upload.GetValue("fileName"), upload.GetValue("folderPath")};
  TRY(Require(must_be_new ? "fileName" : "name", file.name));
  const std::string location = TRY(LocateInFolder(area, file.folder_path, file.name));
  // This early answer spares the saving of content that would be refused. SaveUpload() gets
  // `must_be_new` as well, since a file may still appear in between.
  if (must_be_new && FileExists(location)) {
    return Errorf(kErrParameter, "Already Exist. path = {}, name = {}", file.folder_path,
                  file.name);
  }

  const http::FormFile& content = *TRY(upload.Content());
  const Status saved = SaveUpload(content, area, location, kUploadMode, must_be_new);
  if (saved.Is(kErrExists)) {
    return Errorf(kErrParameter, "Already Exist. path = {}, name = {}", file.folder_path,
                  file.name);
  }
  if (saved.Is(kErrOutsideFolder)) return OutsideError(file.folder_path, file.name, "path");
  TRY(Logged(saved));
  return http::TextResponse("OK");
}

Result<Response> DeleteFile(const FileArea& area, Request& request) {
  const auto file = TRY(DecodeBody<DataFile>(request));
  TRY(Require("Name", file.name));
  // RemoveAt() would take a folder with all it holds, so LocateFile() must first establish that a
  // file lies there.
  const Status removed = area.RemoveAt(TRY(LocateFile(area, file)));
  if (removed.Is(kErrOutsideFolder)) return OutsideError(file.folder_path, file.name, "path");
  TRY(removed);
  return http::EmptyResponse();
}

}  // namespace

void AddActionDataRoutes(const http::Router& api, const FileArea& area) {
  http::Router routes = api.Group("/action/data");

  routes.Get("/folders", InArea(area, GetFolder));
  routes.Post("/folders", InArea(area, CreateFolder));
  routes.Put("/folders/rename", InArea(area, RenameEntry<FolderRenaming>));
  routes.Delete("/folders", InArea(area, DeleteFolder));

  routes.Get("/file", InArea(area, DownloadFile));
  // One handler serves both methods and tells them apart by the request.
  routes.WithBodyLimit(kMaxUploadBody).Add({"POST", "PUT"}, "/file", InArea(area, UploadFile));
  routes.Put("/file/rename", InArea(area, RenameEntry<FileRenaming>));
  routes.Delete("/file", InArea(area, DeleteFile));
}

}  // namespace velmor::control
