#include "services/admin/backup/backup_record.h"

#include "base/file.h"
#include "base/path.h"
#include "base/scratch_file.h"
#include "base/time_layout.h"
#include "services/admin/backup/backup_archive.h"
#include "services/admin/host/host_name.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/system/crontab.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr mode_t kBackupDirMode = 0744;
// The record names one archive; the bound only keeps whatever else stands there out of memory.
constexpr uint64_t kLargestRecord = 64 * 1024;

struct BackupStatType {
  std::string backup_file;

  static constexpr auto kFields = Fields(Field("backupFile", &BackupStatType::backup_file));
};

std::string DefaultStateFile() { return JoinPath(CmConfDir(), "backupStat.dat"); }

}  // namespace

std::string GenerateBackupFilepath() {
  const std::string host = HostnameInFileName(GetHostname().value_or(""));
  return JoinPath(BackupDir(), fmt::format("loomix-{}-{}.zip", host,
                                           FormatTime(Time::Now().Local(), "20060102150405")));
}

BackupRecord::BackupRecord(std::string state_file)
    : state_file_(state_file.empty() ? DefaultStateFile() : std::move(state_file)) {}

void BackupRecord::Load() {
  if (!FileExists(state_file_)) return;
  // The service's folder may lie where others write, such as the repository in the hub account's
  // home: a link at the record's name is no record.
  const Result<std::string> content =
      ReadSharedFile(FolderName(state_file_), BaseName(state_file_), kLargestRecord);
  if (!content) {
    ServiceLog()->Print(fmt::format("fail to read {}, {}", state_file_, content.error()));
    return;
  }
  const Result<BackupStatType> stat = json::Decode<BackupStatType>(*content);
  if (!stat) {
    ServiceLog()->Print(fmt::format("fail to parse {}, {}", state_file_, stat.error()));
    return;
  }
  const std::lock_guard lock(mutex_);
  backup_file_ = stat->backup_file;
}

Status BackupRecord::OpenFolder() {
  const std::string home = HomeDir();
  if (!FolderExists(home)) TRY(MakeFolders(home, kBackupDirMode));
  HeldFolder folder = TRY(HeldFolder::OpenBelow(home, BaseName(BackupDir()), kBackupDirMode));
  const std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
  return {};
}

Result<std::string> BackupRecord::Folder() const {
  const std::lock_guard lock(mutex_);
  if (!folder_) return Errorf("{} is not open", BackupDir());
  return folder_->Path();
}

std::string BackupRecord::Filename() const {
  const std::lock_guard lock(mutex_);
  return backup_file_.empty() ? std::string() : BaseName(backup_file_);
}

void BackupRecord::Set(std::string path) {
  const std::lock_guard lock(mutex_);
  // Only an archive of the backup folder goes: the record may have been written by others, and
  // must not have the service remove whatever it names.
  if (!backup_file_.empty() && folder_ && BaseName(backup_file_) != BaseName(path)) {
    Remove(folder_->Path(BaseName(backup_file_))).Ignore();
  }
  backup_file_ = std::move(path);
  WriteLocked();
}

void BackupRecord::WriteLocked() {
  if (backup_file_.empty()) {
    Remove(state_file_).Ignore();
    return;
  }
  const Result<std::string> text = json::Encode(BackupStatType{backup_file_});
  // The archive is made; a record that cannot be written is only missed after a restart.
  if (!text) return;
  // Through no link at its name, as it is read.
  [&]() -> Status {
    FileReplacement file =
        TRY(FileReplacement::BeginBelow(FolderName(state_file_), BaseName(state_file_), kFileMode));
    TRY(file.Write(*text));
    return file.Commit();
  }()
               .Ignore();
}

void BackupRecord::Rewrite() {
  const std::lock_guard lock(mutex_);
  WriteLocked();
}

void BackupRecord::Reset() {
  const std::lock_guard lock(mutex_);
  backup_file_.clear();
  WriteLocked();
}

Status BackupCmdInit(BackupRecord& record) {
  TRY(record.OpenFolder());
  const std::string folder = TRY(record.Folder());
  for (const std::string_view pattern : {kArchiveScratch, kValidationScratch}) {
    if (const Status swept = ScratchFile::RemoveAbandoned(folder, pattern); !swept) {
      ServiceLog()->Print(
          fmt::format("fail to remove what a killed backup left, {}", swept.error()));
    }
  }
  TRY(PrepareHostPaths());
  record.Load();
  // The hub image's own scripts would archive and restore behind the service's back.
  const Status disabled =
      EditCommandsOnCrontab(false, {std::string(kBackupCommand), std::string(kRestoreCommand)}, "");
  if (!disabled)
    ServiceLog()->Print(fmt::format("fail to disable backup scripts, {}", disabled.error()));
  return {};
}

}  // namespace velmor::admin
