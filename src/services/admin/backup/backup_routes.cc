#include "services/admin/backup/backup_routes.h"

#include <cmath>

#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/scratch_file.h"
#include "base/text.h"
#include "net/http/form.h"
#include "platform/rest/replies.h"
#include "services/admin/backup/backup_archive.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/containers/versions.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/small_tools.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/manager_settings.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {
namespace {

// What a form may keep in memory; larger uploads go to temporary files.
constexpr size_t kFormMemory = 32 << 20;
// A backup holds the whole repository, whose databases grow with the readings, and the service
// must take back what it made: the bound keeps an upload from running on without end, and the
// room on the disk is checked as the archive is unpacked.
constexpr size_t kMaxBackupBody = size_t{16} << 30;
// The room that a backup needs beyond the repository's size, in megabytes.
constexpr int64_t kBackupMargin = 500;
constexpr int64_t kMegabyte = 1 << 20;

// The versions that an archive of the oldest hub software, which recorded none, stands for.
constexpr std::string_view kOldestLoomixVersion = "4.1";
constexpr std::string_view kOldestCoordinatorVersion = "2.4";

struct FilenameResponse {
  std::string filename;
  static constexpr auto kFields = Fields(Field("filename", &FilenameResponse::filename));
};

struct VersionInfoResponse {
  std::string version;
  bool matches = false;
  static constexpr auto kFields = Fields(Field("version", &VersionInfoResponse::version),
                                         Field("matches", &VersionInfoResponse::matches));
};

struct ValidateLoomixRepoResponse {
  bool is_valid = false;
  VersionInfoResponse platform;
  VersionInfoResponse coord;
  VersionInfoResponse loomix;
  VersionInfoResponse zigbee;
  static constexpr auto kFields = Fields(Field("isValid", &ValidateLoomixRepoResponse::is_valid),
                                         Field("platform", &ValidateLoomixRepoResponse::platform),
                                         Field("coord", &ValidateLoomixRepoResponse::coord),
                                         Field("loomix", &ValidateLoomixRepoResponse::loomix),
                                         Field("zigbee", &ValidateLoomixRepoResponse::zigbee));
};

http::Response Success() { return Envelope(200, kMessageSuccess).PutDirect(); }
http::Response Internal(const Detail& cause) { return BareReply(500, kMessageInternal, cause); }

// The form of both upload routes: the archive, and whether the hub takes the archive's identifier.
// A missing or empty "restoreHubId" means yes, and a text that is no truth value means no.
struct RestoreRequest {
  http::Form form;
  const http::FormFile* file = nullptr;
  bool restore_hub_id = true;

  // None, with `refusal` set, for a form that does not parse or has no file.
  static std::optional<RestoreRequest> Bind(http::Request& request, http::Response& refusal) {
    Result<http::Form> form = http::ReadMultipartForm(request, kFormMemory);
    if (!form) {
      refusal = BareReply(400, kMessageBadRequest, form.error());
      return std::nullopt;
    }
    RestoreRequest bound{.form = std::move(*form)};
    const Result<const http::FormFile*> file = bound.form.GetFile("file");
    if (!file) {
      refusal = BareReply(400, kMessageBadRequest, file.error());
      return std::nullopt;
    }
    bound.file = *file;
    const std::string flag = bound.form.values.Get("restoreHubId");
    bound.restore_hub_id = flag.empty() || ParseBool(flag).value_or(false);
    return bound;
  }
};

// The upload, copied into the backup folder under a name that no other upload or backup has: a
// backup of the same second must never find its archive overwritten or deleted. Like a backup, it
// holds every account's password hash, and it stays after a restore: it is the service's alone.
// A validation's upload goes under `pattern`, whatever ends the validation.
Result<ScratchFile> StoreUpload(const BackupRecord& record, const http::FormFile& file,
                                std::string_view pattern = "upload*.zip") {
  ScratchFile stored = TRY(ScratchFile::Create(TRY(record.Folder()), pattern));
  std::unique_ptr<Reader> content = file.Open();
  TRY(Copy(stored.Get(), *content));
  TRY(stored.Get().Close());
  return stored;
}

Result<http::Response> BackupLoomixRepo(const BackupRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  const Context& context = request.GetContext();
  const Result<double> free = routes.control.DiskFree(context);
  if (!free) return Internal(free.error());
  const DirSizeResult size = DirSize(LoomixDir());
  if (!size.status) return Internal(size.status.error());
  const auto free_megabytes = static_cast<int64_t>(std::trunc(*free));
  if (free_megabytes < static_cast<int64_t>(size.size / kMegabyte) + kBackupMargin) {
    ServiceLog()->Print(
        fmt::format("reposize = {} bytes, disk free = {} mega bytes", size.size, *free));
    return BareReply(507, "insufficient storage");
  }

  http::Response busy;
  std::optional<CommandFlag> flag = MarkDockerCmdRunning(routes.commands, busy);
  if (!flag) return busy;
  if (const Status closed = routes.close_store(); !closed) return Internal(closed.error());
  if (!routes.server_store.empty()) {
    ServiceLog()->Print(fmt::format(
        "the databases lie on the database server {}: the backup does not hold them, back them up "
        "with the server's own tools",
        routes.server_store));
  }

  const Completion done = [&routes] {
    if (const Status reopened = routes.reopen_store(); !reopened) {
      ServiceLog()->Print(fmt::format("fail to open the databases, {}", reopened.error()));
    }
    if (const Status updated = routes.update_local_managed_hub(""); !updated) {
      ServiceLog()->Print(fmt::format("UpdateLocalManagedHub: {}", updated.error()));
    }
  };
  const Result<int64_t> pid =
      routes.backups.BackupLoomixRepo(context, GenerateBackupFilepath(), std::move(*flag), done);
  if (!pid) return Internal(pid.error());
  return JsonResponse(PidResponse{*pid});
}

Result<http::Response> DownloadBackupFile(const BackupRoutes& routes, http::Request& request) {
  // The archive holds the store: every account's password hash and the encrypted keys.
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  const std::string name = routes.record.Filename();
  if (name.empty()) return BareReply(404, kMessageNotFound);
  // The reply streams the file; its own checks would answer 403 or 404 where clients expect 500.
  // The folder lies in the hub account's home: a pipe, a device or a link put at the archive's
  // name is no archive, and must neither hold the request nor lead the read elsewhere.
  const Result<std::string> folder = routes.record.Folder();
  if (!folder) return Internal(folder.error());
  if (const Result<SharedFile> file = SharedFile::Open(*folder, name, kAnyFileSize); !file) {
    return Internal(file.error());
  }
  return AttachmentReply(request, *folder, name);
}

// The versions of an archive against those of the running hub.
Result<ValidateLoomixRepoResponse> CompareVersions(const ArchiveReading& reading,
                                                   const LoomixVersions& hub) {
  const LoomixVersions archive = reading.versions.value_or(
      LoomixVersions{.loomix_ver = std::string(kOldestLoomixVersion),
                     .coord_ver = std::string(kOldestCoordinatorVersion)});
  const int64_t coord = TRY(CompareMajorVersion(archive.coord_ver, hub.coord_ver));
  const int64_t loomix = TRY(CompareMajorVersion(archive.loomix_ver, hub.loomix_ver));
  ValidateLoomixRepoResponse response;
  response.platform = {archive.platform_os,
                       archive.platform_os.empty() || archive.platform_os == hub.platform_os};
  response.coord = {archive.coord_ver, coord == 0};
  response.loomix = {archive.loomix_ver, loomix == 0};
  response.zigbee = {archive.zigbee_ver,
                     archive.zigbee_ver.empty() || archive.zigbee_ver == hub.zigbee_ver};
  // A coordinator or dongle of another version is reported, and restores all the same.
  response.is_valid = reading.valid && response.platform.matches && response.loomix.matches;
  return response;
}

Result<http::Response> ValidateLoomixRepo(const BackupRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAuthenticated(routes.access, request); !caller) {
    return caller.refusal;
  }
  http::Response refusal;
  std::optional<RestoreRequest> asked = RestoreRequest::Bind(request, refusal);
  if (!asked) return refusal;
  // Removed when the request ends, whatever the outcome, or at the next start.
  const Result<ScratchFile> stored = StoreUpload(routes.record, *asked->file, kValidationScratch);
  if (!stored) return Internal(stored.error());
  const Result<ArchiveReading> reading = ReadArchive(stored->Path());
  if (!reading) return Internal(reading.error());
  const Result<LoomixVersions> hub =
      ListCurrentVersions(request.GetContext(), routes.control, true);
  if (!hub) return Internal(hub.error());
  const Result<ValidateLoomixRepoResponse> response = CompareVersions(*reading, *hub);
  if (!response) return Internal(response.error());
  return JsonResponse(*response);
}

Result<http::Response> RestoreLoomixRepo(const BackupRoutes& routes, http::Request& request) {
  if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
    return caller.refusal;
  }
  http::Response refusal;
  std::optional<RestoreRequest> asked = RestoreRequest::Bind(request, refusal);
  if (!asked) return refusal;
  // Removed on every failure below; after a restore has started it stays in the backup folder.
  Result<ScratchFile> stored = StoreUpload(routes.record, *asked->file);
  if (!stored) return Internal(stored.error());
  const Result<ArchiveReading> reading = ReadArchive(stored->Path());
  if (!reading) return Internal(reading.error());
  if (!reading->valid) return BareReply(400, "Invalid backup file", "Invalid backup file");

  http::Response busy;
  std::optional<CommandFlag> flag = MarkDockerCmdRunning(routes.commands, busy);
  if (!flag) return busy;
  // Without the users' records as they were, the restore ends every session.
  if (const Status noted = routes.note_users(); !noted) {
    ServiceLog()->Print(
        fmt::format("fail to read the users before the restore, {}", noted.error()));
  }
  if (const Status closed = routes.close_store(); !closed) return Internal(closed.error());
  if (!routes.server_store.empty()) {
    ServiceLog()->Print(fmt::format(
        "the databases lie on the database server {}: the restore leaves them as they are",
        routes.server_store));
  }

  std::string old_hub_id;
  if (!asked->restore_hub_id) {
    if (const Result<WCMConf> config = WCMConf::Load()) old_hub_id = config->HubID();
  }
  const Completion done = [&routes, old_hub_id] {
    if (const Status reopened = routes.reopen_store(); !reopened) {
      ServiceLog()->Print(fmt::format("fail to open the databases, {}", reopened.error()));
    }
    // First, so that a session opened in between, by the password that the restore replaced,
    // lasts as briefly as may be.
    if (const Status reset = routes.restore_default_user_password(); !reset) {
      ServiceLog()->Print(fmt::format("RestoreDefaultUserPassword: {}", reset.error()));
    }
    if (const Status ended = routes.end_changed_sessions(); !ended) {
      ServiceLog()->Print(
          fmt::format("fail to end the sessions of restored users, {}", ended.error()));
    }
    if (const Status updated = routes.update_local_managed_hub(old_hub_id); !updated) {
      ServiceLog()->Print(fmt::format("UpdateLocalManagedHub: {}", updated.error()));
    }
  };

  const std::string path = stored->Path();
  const Result<int64_t> pid =
      routes.backups.RestoreLoomixRepo(path, asked->restore_hub_id, std::move(*flag), done);
  if (!pid) return Internal(pid.error());
  // The restore reads it from its task, and it stays after.
  stored->Release().Ignore();
  return JsonResponse(PidResponse{*pid});
}

}  // namespace

Result<int64_t> CompareMajorVersion(std::string_view a, std::string_view b) {
  const auto major = [](std::string_view version) -> Result<int64_t> {
    const std::string_view first = version.substr(0, version.find('.'));
    Result<int64_t> number = ParseInt<int64_t>(first);
    if (!number) return number.error().Wrap("invalid version {}", version);
    return number;
  };
  return TRY(major(a)) - TRY(major(b));
}

void AddBackupRoutes(http::Router& api, const BackupRoutes& routes) {
  api.Get("/backupLoomixRepo",
          [&routes](http::Request& request) { return BackupLoomixRepo(routes, request); });
  api.Get("/getBackupFilename", [&routes](http::Request& request) -> Result<http::Response> {
    if (const AccessGate caller = RequireAuthenticated(routes.access, request); !caller) {
      return caller.refusal;
    }
    return JsonResponse(FilenameResponse{routes.record.Filename()});
  });
  api.Get("/downloadBackupFile",
          [&routes](http::Request& request) { return DownloadBackupFile(routes, request); });
  api.Get("/resetBackupFile", [&routes](http::Request& request) -> Result<http::Response> {
    if (const AccessGate caller = RequireAdmin(routes.access, request); !caller) {
      return caller.refusal;
    }
    routes.record.Reset();
    return Success();
  });
  http::Router uploads = api.WithBodyLimit(kMaxBackupBody);
  uploads.Post("/validateLoomixRepo",
               [&routes](http::Request& request) { return ValidateLoomixRepo(routes, request); });
  uploads.Post("/restoreLoomixRepo",
               [&routes](http::Request& request) { return RestoreLoomixRepo(routes, request); });
}

}  // namespace velmor::admin
