#include "services/admin/files/file_routes.h"

#include "base/file.h"
#include "base/keyed_locks.h"
#include "base/path.h"
#include "platform/rest/body_bounds.h"
#include "services/admin/cloud/cloud_account.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"
#include "services/admin/store/files.h"

namespace velmor::admin {
namespace {

constexpr mode_t kContentMode = 0666;

struct ListFileRequest {
  std::string file_path;
  bool include_subfolders = false;

  static constexpr auto kFields =
      Fields(Field("filePath", &ListFileRequest::file_path),
             Field("includeSubfolders", &ListFileRequest::include_subfolders));
};

// Names one file: of a download path or a deletion.
struct FileRequest {
  std::string file_path;
  std::string file_name;

  static constexpr auto kFields = Fields(Field("filePath", &FileRequest::file_path),
                                         Field("fileName", &FileRequest::file_name));
};

struct UsageResponse {
  int64_t usage = 0;
  static constexpr auto kFields = Fields(Field("usage", &UsageResponse::usage));
};

// Whose files a route works on: everybody's organisation files, or the caller's own.
struct Scope {
  FileType type;
  std::optional<std::string> owner;
};

http::Response Refuse(int code, std::string_view message, const Detail& cause = {}) {
  return Envelope::Failure(code, message).Log(cause).Put();
}

FileUser AsFileUser(const SignedInUser& user) {
  return {.user_id = user.user_id, .username = user.username, .org_id = user.org_id};
}

FileItem ItemOf(const FileInfo& info) {
  return {.file_path = info.folder, .file_name = info.filename, .file_size = info.file_size};
}

std::string SelectFiles(const Executor& database, std::string_view condition) {
  return fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {}", ColumnList<FileInfo>(),
                     kFileInfoTable, condition, database.Dialect().InsertionOrder(kFileInfoTable));
}

Result<std::optional<FileInfo>> FindFile(const Executor& database, const Scope& scope,
                                         std::string_view folder, std::string_view name) {
  const auto type = static_cast<int64_t>(scope.type);
  if (scope.owner) {
    return database.Find<FileInfo>(
        SelectFiles(database, "file_type=? AND owner_id=? AND folder=? AND filename=?") +
            " LIMIT 1",
        type, *scope.owner, folder, name);
  }
  return database.Find<FileInfo>(
      SelectFiles(database, "file_type=? AND folder=? AND filename=?") + " LIMIT 1", type, folder,
      name);
}

// Whether `folder` lies directly below `parent`, one level deep.
bool IsDirectSubfolder(std::string_view parent, std::string_view folder) {
  const std::string prefix = parent == "/" ? "/" : std::string(parent) + "/";
  if (!folder.starts_with(prefix)) return false;
  const std::string_view rest = folder.substr(prefix.size());
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// A user's own files, feedback included, go to the main coordinator under that user's session
// there or none, never under the hub account's.
ForwardScope ForwardScopeOf(FileType type) {
  return type == FileType::kOrganization ? ForwardScope::kOrganization : ForwardScope::kUser;
}

http::Response ListFiles(http::Request& request, ServiceContext& service, FileType type) {
  if (std::optional<http::Response> forwarded =
          service.ForwardToMainCoordinator(request, ForwardScopeOf(type))) {
    return std::move(*forwarded);
  }
  Result<ListFileRequest> body = BindJson<ListFileRequest>(request);
  if (!body) {
    // The users' route has always named the decoder's error.
    if (type == FileType::kUser) {
      return Envelope::Failure(400, kMessageBadRequest, body.error()).LogPut();
    }
    return Refuse(400, kMessageBadRequest, body.error());
  }
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  const Database database = service.store.Primary();
  Result<std::vector<FileInfo>> candidates =
      type == FileType::kUser
          ? database.All<FileInfo>(SelectFiles(database, "file_type=? AND owner_id=?"),
                                   static_cast<int64_t>(type), caller.user->user_id)
          : database.All<FileInfo>(SelectFiles(database, "file_type=?"),
                                   static_cast<int64_t>(type));
  if (!candidates) return Refuse(500, kMessageDatabase, candidates.error());

  const std::string folder = NormalizeFilepath(body->file_path);
  std::vector<FileItem> items;
  for (const FileInfo& info : *candidates) {
    if (info.folder == folder) items.push_back(ItemOf(info));
  }
  if (body->include_subfolders) {
    for (const FileInfo& info : *candidates) {
      if (IsDirectSubfolder(folder, info.folder)) items.push_back(ItemOf(info));
    }
  }
  return SuccessReply(items);
}

Scope ScopeOf(FileType type, const SignedInUser& user) {
  if (type == FileType::kOrganization) return {.type = type};
  return {.type = type, .owner = user.user_id};
}

// The record that a download-path or delete request names, or the answer that refuses it.
struct NamedFile {
  std::optional<FileInfo> info;
  http::Response refusal;
};
NamedFile FindNamedFile(http::Request& request, ServiceContext& service, FileType type) {
  if (std::optional<http::Response> forwarded =
          service.ForwardToMainCoordinator(request, ForwardScopeOf(type))) {
    return {.refusal = std::move(*forwarded)};
  }
  Result<FileRequest> body = BindJson<FileRequest>(request);
  if (!body) return {.refusal = Refuse(400, kMessageBadRequest, body.error())};
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return {.refusal = std::move(caller.refusal)};
  Result<std::optional<FileInfo>> found =
      FindFile(service.store.Primary(), ScopeOf(type, *caller.user),
               NormalizeFilepath(body->file_path), body->file_name);
  if (!found) return {.refusal = Refuse(500, kMessageDatabase, found.error())};
  if (!*found) return {.refusal = Refuse(404, kMessageNotFound)};
  return {.info = std::move(**found)};
}

http::Response GetDownloadPath(http::Request& request, ServiceContext& service, FileType type) {
  NamedFile found = FindNamedFile(request, service, type);
  if (!found.info) return std::move(found.refusal);
  return SuccessReply(std::vector<PathItem>{{"/download/" + found.info->uuid}});
}

// Waits until no other upload or deletion in the process has the record of that name, so that
// two uploads of one new name make one record, and a deletion never comes between an upload's
// check and its write.
Result<KeyedLocks::Held> HoldRecord(const Context& context, const Scope& scope,
                                    std::string_view folder, std::string_view name) {
  static KeyedLocks records;
  return records.Acquire(context, fmt::format("{}\n{}\n{}\n{}", static_cast<int>(scope.type),
                                              scope.owner.value_or(""), folder, name));
}

// Stores the upload under its record, which is made when there is none.
http::Response StoreUpload(const Context& context, ServiceContext& service,
                           const SignedInUser& user, FileType type, const FileUpload& upload) {
  const Database database = service.store.Primary();
  // A feedback file is found by its name alone.
  const std::string folder =
      type == FileType::kFeedback ? std::string() : NormalizeFilepath(upload.file_path);
  Result<KeyedLocks::Held> held =
      HoldRecord(context, ScopeOf(type, user), folder, upload.file_name);
  if (!held) return Refuse(500, kMessageInternal, held.error());
  Result<std::optional<FileInfo>> found;
  if (type == FileType::kFeedback) {
    found = database.Find<FileInfo>(
        SelectFiles(database, "file_type=? AND owner_id=? AND filename=?") + " LIMIT 1",
        static_cast<int64_t>(type), user.user_id, upload.file_name);
  } else {
    found = FindFile(database, ScopeOf(type, user), folder, upload.file_name);
  }
  if (!found) return Refuse(500, kMessageDatabase, found.error());
  FileInfo info;
  if (*found) {
    info = std::move(**found);
    if (info.owner_id != user.user_id) return Refuse(403, kMessageForbidden);
  } else {
    info = FileInfo::Make(type, AsFileUser(user), upload.file_path, upload.file_name);
    info.created_at = info.updated_at = Time::Now();
    // The sender was signed in when the upload began, and may have been removed while it came.
    if (const Status created = InsertFileOfOwner(database, info); !created) {
      if (created.Is(kErrNotFound)) return Refuse(401, kMessageNotLoggedIn, created.error());
      return Refuse(500, "fail to create file", created.error());
    }
  }
  const std::string path = info.LocalPath(service.store.Folders());
  if (path.empty()) return Refuse(500, kMessageInternal, std::string("empty localPath"));
  Result<uint64_t> written = WriteContent(upload, path);
  if (!written) return Refuse(500, kMessageInternal);
  info.file_size = static_cast<int64_t>(*written);
  info.updated_at = Time::Now();
  if (const Status stored = StoreFileSize(database, info.uuid, info.file_size, info.updated_at);
      !stored) {
    if (!stored.Is(kErrNotFound)) return Refuse(500, kMessageDatabase, stored.error());
    // Its owner was removed with the record while the content was written: no file stays that
    // no record names.
    Remove(path).Ignore();
    Remove(FolderName(path)).Ignore();  // The owner's folder, unless it holds more.
    return Refuse(401, kMessageNotLoggedIn, stored.error());
  }
  return SuccessReply(std::vector<FileItem>{ItemOf(info)});
}

http::Response Upload(http::Request& request, ServiceContext& service, FileType type) {
  // An upload makes its sender the owner, which alone may write the file again: under the hub
  // account every user of the node would own what any of them uploaded.
  if (std::optional<http::Response> forwarded =
          service.ForwardToMainCoordinator(request, ForwardScope::kUser)) {
    return std::move(*forwarded);
  }
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  BoundUpload bound = BindFileUpload(request, type != FileType::kFeedback);
  if (!bound.upload) return std::move(bound.refusal);
  if (type == FileType::kFeedback && !IsPlainName(bound.upload->file_name)) {
    return Refuse(400, kMessageBadRequest);
  }
  return StoreUpload(request.GetContext(), service, *caller.user, type, *bound.upload);
}

http::Response Delete(http::Request& request, ServiceContext& service, FileType type) {
  if (std::optional<http::Response> forwarded =
          service.ForwardToMainCoordinator(request, ForwardScopeOf(type))) {
    return std::move(*forwarded);
  }
  Result<FileRequest> body = BindJson<FileRequest>(request);
  if (!body) return Refuse(400, kMessageBadRequest, body.error());
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  const Database database = service.store.Primary();
  const Scope scope = ScopeOf(type, *caller.user);
  const std::string folder = NormalizeFilepath(body->file_path);
  Result<KeyedLocks::Held> held = HoldRecord(request.GetContext(), scope, folder, body->file_name);
  if (!held) return Refuse(500, kMessageInternal, held.error());
  Result<std::optional<FileInfo>> found = FindFile(database, scope, folder, body->file_name);
  if (!found) return Refuse(500, kMessageDatabase, found.error());
  if (!*found) return Refuse(404, kMessageNotFound);
  const FileInfo& info = **found;
  const std::string path = info.LocalPath(service.store.Folders());
  if (!path.empty()) {
    if (const Status removed = Remove(path); !removed && !removed.Is(kErrNotFound)) {
      Envelope::Failure(500, kMessageInternal).Log(removed.error());
    }
  }
  if (const Status deleted = DeleteFileRecord(database, info.uuid); !deleted) {
    return Refuse(500, "fail to delete file", deleted.error());
  }
  return SuccessReply(std::vector<FileItem>{ItemOf(info)});
}

http::Response GetStorageUsage(http::Request& request, ServiceContext& service) {
  if (std::optional<http::Response> forwarded = service.ForwardToMainCoordinator(request)) {
    return std::move(*forwarded);
  }
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  const std::string& role = caller.user->role;
  if (role != "admin" && role != "maintainer" && role != "normal") {
    return Refuse(403, kMessageForbidden);
  }
  Result<FileSystemBlocks> blocks = FileSystemSize(service.store.Folders().models);
  if (!blocks) return Refuse(500, kMessageInternal, blocks.error());
  if (blocks->total == 0) return Refuse(500, kMessageInternal, std::string("empty file system"));
  const auto used = static_cast<float>((blocks->total - blocks->free) * blocks->block_size);
  const auto total = static_cast<float>(blocks->total * blocks->block_size);
  return SuccessReply(std::vector<UsageResponse>{{static_cast<int64_t>(used / total * 100)}});
}

}  // namespace

BoundUpload BindFileUpload(http::Request& request, bool require_file_path) {
  const auto refuse = [](std::string_view message, const Detail& cause = {}) {
    return BoundUpload{.refusal = Envelope::Failure(400, message, cause).LogPut()};
  };
  Result<http::Form> form = http::ReadMultipartForm(request, kFormMemoryLimit);
  if (!form) return refuse(kMessageBadRequest, form.error());
  FileUpload upload{.form = std::move(*form)};
  upload.file_path = http::FormValue(request, upload.form, "filePath");
  upload.file_name = http::FormValue(request, upload.form, "fileName");
  upload.mime_type = http::FormValue(request, upload.form, "mimeType");
  if (require_file_path && upload.file_path.empty()) return refuse("filePath missing");
  if (upload.file_name.empty()) return refuse("fileName missing");
  if (upload.mime_type.empty()) return refuse("mimeType missing");
  Result<const http::FormFile*> content = upload.form.GetFile("fileContent");
  if (!content) return refuse(kMessageBadRequest, content.error());
  upload.content = *content;
  return {.upload = std::move(upload)};
}

Result<uint64_t> WriteContent(const FileUpload& upload, const std::string& path) {
  const auto write = [&]() -> Result<uint64_t> {
    TRY(MakeStoreFolder(FolderName(path)));
    // Written beside the stored file and renamed over it, so that an upload that fails (on a
    // full disk, say) leaves the file that was there as it was.
    FileReplacement file = TRY(FileReplacement::Begin(path, kContentMode));
    const std::unique_ptr<Reader> content = upload.content->Open();
    const uint64_t written = TRY(Copy(file, *content));
    TRY(file.Commit());
    return written;
  };
  Result<uint64_t> written = write();
  if (!written) Envelope::Failure(500, kMessageInternal).Log(written.error());
  return written;
}

void AddFileRoutes(http::Router& api, ServiceContext& service) {
  api.Get("/getLocalStorageUsage",
          [&service](http::Request& request) { return GetStorageUsage(request, service); });
  const auto route = [&](std::string_view path, FileType type,
                         http::Response (*handler)(http::Request&, ServiceContext&, FileType)) {
    api.Post(path, [&service, type, handler](http::Request& request) {
      return handler(request, service, type);
    });
  };
  route("/listOrganizationFile", FileType::kOrganization, ListFiles);
  route("/listFile", FileType::kUser, ListFiles);
  route("/getOrganizationDownloadPath", FileType::kOrganization, GetDownloadPath);
  route("/getDownloadPath", FileType::kUser, GetDownloadPath);
  for (const auto& [path, type] : {std::pair{"/uploadOrganizationFile", FileType::kOrganization},
                                   std::pair{"/uploadFile", FileType::kUser},
                                   std::pair{"/uploadFeedbackFile", FileType::kFeedback}}) {
    // Uploads are spooled to the file as they come.
    api.WithBodyLimit(kMaxUploadBody).Post(path, [&service, type](http::Request& request) {
      return Upload(request, service, type);
    });
  }
  route("/deleteOrganizationUploadFile", FileType::kOrganization, Delete);
  route("/deleteUploadFile", FileType::kUser, Delete);
}

}  // namespace velmor::admin
