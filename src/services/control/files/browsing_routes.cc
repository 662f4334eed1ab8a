/*
 * Offers one file area for browsing and editing under "/fs/" and a key. Files and folders share
 * the code for renaming and deleting, which an `EntryKind` steers with its noun and its tests.
 * Paths from clients go through Locate(), which refuses dot forms and whatever the area does not
 * confine, and only the resulting location reaches the disk. Checks made beforehand give clear
 * messages, while the operations of the `FileArea` have the last word when another request steps
 * in between. Successful changes other than deletions are answered with a description of the new
 * entry.
 */
#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/rest/body_bounds.h"
#include "services/control/files/routes.h"
#include "services/control/files/transfers.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

using http::Request;
using http::Response;

constexpr mode_t kUploadMode = 0777;

// Files and folders differ in little more than this.
struct EntryKind {
  // Goes into the messages as it stands.
  std::string_view noun;
  bool (*exists)(std::string_view location);
  // Tells whether what lies at the new location stops a renaming before it is tried.
  bool (*blocks_renaming)(std::string_view location);
};
// A file may not take a name that anything holds. For a folder only another folder counts here,
// and an entry of another type is left for RenameAt() to refuse.
constexpr EntryKind kFile{"file", FileExists, PathExists};
constexpr EntryKind kFolder{"folder", FolderExists, FolderExists};

// Describes a new folder in a JSON body, and an uploaded file in the "fileInfo" value of its form.
struct NewEntry {
  std::string name;
  std::string parent;

  static constexpr auto kFields =
      Fields(Field("Name", &NewEntry::name), Field("ParentFolderPath", &NewEntry::parent));
};

struct Renaming {
  std::string old_name;
  std::string new_name;
  std::string parent;

  static constexpr auto kFields =
      Fields(Field("OldName", &Renaming::old_name), Field("NewName", &Renaming::new_name),
             Field("ParentFolderPath", &Renaming::parent));
};

Error DotFormError() { return {kErrParameter, "dot form path is not allowed"}; }
Error EmptyPathError() { return {kErrParameter, "empty path is not allowed"}; }

Error Missing(const EntryKind& kind, std::string_view path) {
  return NotFoundError(kind.noun, fmt::format("at {}", path));
}

Error Taken(const EntryKind& kind, std::string_view parent, std::string_view name) {
  return ExistError(kind.noun, fmt::format("at {}", JoinPath(parent, name)));
}

// The order decides the message: "a/b" is told about its separator before the test for plain names
// can call it a dot form.
Status CheckName(const EntryKind& kind, std::string_view name) {
  if (name.empty()) return Errorf(kErrParameter, "empty {} name", kind.noun);
  if (Contains(name, '/')) {
    return Errorf(kErrParameter, "{} name contains path separator", kind.noun);
  }
  if (!IsPlainName(name)) return DotFormError();
  return {};
}

// The search for "./" catches "../a" and "a/../b", but also "a./b". A path such as "a/.." gets
// past it and is left to FileArea::Locate().
Status CheckDotForm(std::string_view path) {
  if (path == "." || path == ".." || Contains(path, "./")) return DotFormError();
  return {};
}

Result<std::string> Locate(const FileArea& area, std::string_view path,
                           std::string_view name = {}) {
  TRY(CheckDotForm(path));
  Result<std::string> location = area.Locate(path, name);
  // The client hears of a dot form even when it was a link that led out of the area.
  if (!location) return DotFormError();
  return location;
}

Result<std::string> LocateNew(const FileArea& area, const EntryKind& kind, const NewEntry& entry) {
  // Since the name must be a single element, the new entry lies directly in the parent that the
  // client gave.
  TRY(CheckName(kind, entry.name));
  return Locate(area, entry.parent, entry.name);
}

// Gives the new location.
Result<std::string> RenameEntry(const FileArea& area, const EntryKind& kind, Request& request) {
  const auto renaming = TRY(DecodeBody<Renaming>(request, kFirstValue));
  TRY(CheckName(kind, renaming.old_name));
  TRY(CheckName(kind, renaming.new_name));
  const std::string from = TRY(Locate(area, renaming.parent, renaming.old_name));
  std::string to = TRY(Locate(area, renaming.parent, renaming.new_name));

  if (!kind.exists(from)) return Missing(kind, JoinPath(renaming.parent, renaming.old_name));
  // For a file this also refuses a new name held by a folder.
  if (kind.blocks_renaming(to)) return Taken(kind, renaming.parent, renaming.new_name);
  // What came to `to` since the check, by another rename or an upload, is never replaced.
  const Status renamed = area.RenameAt(from, to);
  if (renamed.Is(kErrOutsideFolder)) return DotFormError();
  if (renamed.Is(kErrExists)) return Taken(kind, renaming.parent, renaming.new_name);
  // If the old entry is still there, something else was not found, and the error goes out
  // unchanged.
  if (renamed.Is(kErrNotFound) && !PathExists(from)) {
    return Missing(kind, JoinPath(renaming.parent, renaming.old_name));
  }
  TRY(renamed);
  return to;
}

Result<Response> DeleteEntry(const FileArea& area, const EntryKind& kind, const Request& request) {
  const std::string path = request.QueryValue("path");
  const std::string location = TRY(Locate(area, path));
  // An empty path leads to the root, so this must stand before the removal, which takes everything
  // below its location.
  if (area.IsRoot(location)) return EmptyPathError();
  // The kind matters as much as the existence: without this test the file route could remove a
  // whole folder.
  if (!kind.exists(location)) return Missing(kind, path);

  const Status removed = area.RemoveAt(location);
  if (removed.Is(kErrOutsideFolder)) return DotFormError();
  TRY(removed);
  return DoneReply();
}

Result<Response> GetFolder(const FileArea& area, Request& request) {
  const std::string path = request.QueryValue("path");
  TRY(CheckDotForm(path));

  // A bad depth is reported before a path that leads out of the area.
  const std::string max_depth = request.QueryValue("maxdepth");
  // No depth means one level. With 0 the reply describes the folder without its entries, with 2 it
  // also lists what the direct subfolders hold, and a negative number lists the whole tree.
  const Result<int64_t> depth = max_depth.empty() ? 1 : ParseLenientInt(max_depth);
  if (!depth) return ParameterError("maxdepth", "must be an integer");

  const std::string location = TRY(Locate(area, path));
  if (!FolderExists(location)) return Missing(kFolder, path);
  return JsonReply(area.FolderAt(location, *depth));
}

Result<Response> CreateFolder(const FileArea& area, Request& request) {
  const auto entry = TRY(DecodeBody<NewEntry>(request, kFirstValue));
  // The parent is not tested for existence, because the folders missing on the way are made along
  // with the new one.
  const std::string location = TRY(LocateNew(area, kFolder, entry));
  if (FolderExists(location)) return Taken(kFolder, entry.parent, entry.name);

  // Of two creations at once, the second finds the folder taken.
  const Status made = area.MakeFolderAt(location, true);
  if (made.Is(kErrOutsideFolder)) return DotFormError();
  // If something other than a folder holds the name, "taken" would be wrong for this kind, so that
  // error passes through as it is.
  if (made.Is(kErrExists) && FolderExists(location))
    return Taken(kFolder, entry.parent, entry.name);
  TRY(made);
  return JsonReply(area.FolderAt(location), http::kCreated);
}

Result<Response> RenameFolder(const FileArea& area, Request& request) {
  // Lists one level of the folder under its new name, the default depth of FolderAt().
  return JsonReply(area.FolderAt(TRY(RenameEntry(area, kFolder, request))));
}

Result<Response> DeleteFolder(const FileArea& area, Request& request) {
  return DeleteEntry(area, kFolder, request);
}

Result<Response> DownloadFile(const FileArea& area, Request& request) {
  const std::string path = request.QueryValue("path");
  const std::string location = TRY(Locate(area, path));
  // Keeps folders out of the download, since they too have a location.
  if (!FileExists(location)) return Missing(kFile, path);
  return DownloadReply(request, area.Root(), location,
                       {{"filename", BaseName(location)}, {"name", "file"}});
}

// Only PUT replaces a file.
Result<Response> UploadFile(const FileArea& area, Request& request) {
  const Upload upload(request, kFormMemoryLimit);
  // Its missing values would hide the cause.
  if (request.PassesBodyLimit()) return http::BodyTooLarge();
  const std::string info = upload.GetValue("fileInfo");
  if (info.empty()) return Error(kErrParameter, "no file info");
  const Result<NewEntry> entry = json::Decode<NewEntry>(info);
  // The decoder's error is given the parameter kind, as the fault lies in what the client sent.
  if (!entry) return entry.error().WithKind(kErrParameter);

  const std::string location = TRY(LocateNew(area, kFile, *entry));
  const http::FormFile& content = *TRY(upload.Content());
  const bool only_new = request.method == "POST";
  // Answers before any content is saved. `only_new` goes to SaveUpload() too, which covers a file
  // that appears after this test.
  if (only_new && FileExists(location)) return Taken(kFile, entry->parent, entry->name);

  const Status saved = SaveUpload(content, area, location, kUploadMode, only_new);
  if (saved.Is(kErrExists)) return Taken(kFile, entry->parent, entry->name);
  if (saved.Is(kErrOutsideFolder)) return DotFormError();
  TRY(saved);
  return JsonReply(area.NodeAt(location));
}

Result<Response> RenameFile(const FileArea& area, Request& request) {
  return JsonReply(area.NodeAt(TRY(RenameEntry(area, kFile, request))));
}

Result<Response> DeleteFile(const FileArea& area, Request& request) {
  return DeleteEntry(area, kFile, request);
}

}  // namespace

void AddBrowsingRoutes(const http::Router& api, std::string_view key, const FileArea& area) {
  // The key keeps areas apart, so two areas on one router need different keys.
  http::Router routes = api.Group(fmt::format("/fs/{}", key));

  routes.Get("/folder", InArea(area, GetFolder));
  routes.Post("/folder", InArea(area, CreateFolder));
  routes.Put("/folder/rename", InArea(area, RenameFolder));
  routes.Delete("/folder", InArea(area, DeleteFolder));

  routes.Get("/file", InArea(area, DownloadFile));
  routes.WithBodyLimit(kMaxUploadBody).Add({"POST", "PUT"}, "/file", InArea(area, UploadFile));
  routes.Put("/file/rename", InArea(area, RenameFile));
  routes.Delete("/file", InArea(area, DeleteFile));
}

}  // namespace velmor::control
