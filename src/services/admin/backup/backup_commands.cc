#include "services/admin/backup/backup_commands.h"

#include <memory>
#include <optional>

#include "base/file.h"
#include "base/path.h"
#include "base/scratch_file.h"
#include "services/admin/backup/backup_archive.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/manager_settings.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// Logs a failure with its cause, and gives the cause to store in the command state.
Error Logged(std::string_view what, Error error, std::string_view output = {}) {
  ServiceLog()->Print(output.empty() ? fmt::format("{}{}", what, error)
                                     : fmt::format("{}{} {}", what, error, output));
  return error;
}

}  // namespace

struct HubBackups::Run {
  const Context& context;
  // The containers are stopped, and must be started again before the command ends.
  bool stopped = false;
};

Result<int64_t> HubBackups::Start(int operation, CommandFlag flag, Completion done,
                                  std::function<Status(Run&)> work) {
  const int64_t pid = NewBackgroundCommandId();
  commands_.Begin(pid, operation);
  // Shared, so that a task that never starts still releases the flag after the completion.
  auto held = std::make_shared<std::optional<CommandFlag>>(std::move(flag));
  const Status spawned =
      jobs_.Start(operation == kOpeBackup ? kBackupJob : kRestoreJob,
                  [this, held, done, work = std::move(work)](const Context& context) -> Status {
                    Run run{.context = context};
                    const Status worked = work(run);
                    if (!worked) commands_.Fail(worked.error(), 0);
                    if (run.stopped) {
                      // Also when the service is stopping: the hub must not be left without its
                      // containers.
                      const HostCommandResult started = containers_.ControlLoomix(Context(), true);
                      if (!started.status) {
                        ServiceLog()->Print(fmt::format("fail to start loomix containers, {} {}",
                                                        started.status.error(), started.output));
                      }
                    }
                    done();
                    held->reset();
                    return worked;
                  });
  if (!spawned) {
    done();
    held->reset();
    return spawned.error();
  }
  return pid;
}

Result<int64_t> HubBackups::BackupLoomixRepo(const Context& context, std::string archive_path,
                                             CommandFlag flag, Completion done) {
  Result<std::string> loomix_info = [&]() -> Result<std::string> {
    return json::Encode(TRY(control_.GetLoomixInfo(context)), {.indent = " "});
  }();
  Result<std::string> zigbee_info = [&]() -> Result<std::string> {
    const ZigbeeInfo dongles = TRY(control_.GetZigbeeInfo(context));
    if (dongles.empty()) return std::string();
    return json::Encode(dongles, {.indent = " "});
  }();
  if (!loomix_info || !zigbee_info) {
    done();
    flag.Release();
    return loomix_info ? zigbee_info.error() : loomix_info.error();
  }
  return Start(
      kOpeBackup, std::move(flag), std::move(done),
      [this, path = std::move(archive_path), info = std::move(*loomix_info),
       dongles = std::move(*zigbee_info)](Run& run) { return Backup(run, path, info, dongles); });
}

Result<int64_t> HubBackups::RestoreLoomixRepo(std::string archive_path, bool restore_hub_id,
                                              CommandFlag flag, Completion done) {
  return Start(kOpeRestore, std::move(flag), std::move(done),
               [this, path = std::move(archive_path), restore_hub_id](Run& run) {
                 const Status restored = Restore(run, path, restore_hub_id);
                 // The repository holds the service's own files: the record of the archive's last
                 // backup, unpacked in part or whole, must not replace this hub's.
                 record_.Rewrite();
                 return restored;
               });
}

Status HubBackups::StopContainers(Run& run) {
  const HostCommandResult stopped = containers_.ControlLoomix(run.context, false);
  if (!stopped.status) {
    // A stop of the service cuts the stop short, maybe after some containers: they are started
    // again all the same.
    run.stopped = run.context.Done();
    return Logged("fail to stop loomix containers, ", stopped.status.error(), stopped.output);
  }
  run.stopped = true;
  return {};
}

Status HubBackups::StartContainers(Run& run) {
  run.stopped = false;  // One attempt to start them, whatever it gives.
  const HostCommandResult started = containers_.ControlLoomix(run.context, true);
  if (!started.status) {
    // A stop of the service cuts the start short, maybe before the first container: they are
    // started all the same.
    run.stopped = run.context.Done();
    return Logged("fail to start loomix containers, ", started.status.error(), started.output);
  }
  return {};
}

Status HubBackups::Backup(Run& run, const std::string& archive_path, const std::string& loomix_info,
                          const std::string& zigbee_info) {
  TRY(StopContainers(run));
  commands_.UpdateStopProgress(100);
  commands_.UpdateProgress(30);

  const std::string repository = LoomixDir();
  const std::string folder = TRY(record_.Folder());
  ScratchFile scratch = TRY(ScratchFile::Create(folder, kArchiveScratch));
  {
    archive::ZipWriter zip(scratch.Get());
    // Left by older backups; they would enter the archive as files.
    Remove(JoinPath(repository, ".checksum")).Ignore();
    Remove(JoinPath(repository, ".versions")).Ignore();
    commands_.UpdateProgress(40);
    TRY(AddZipFiles(zip, repository, kRepositoryName, {JoinPath(repository, "logs")}));
    TRY(AddZipText(zip, kLoomixInfoEntry, loomix_info));
    if (!zigbee_info.empty()) TRY(AddZipText(zip, kZigbeeInfoEntry, zigbee_info));
    TRY(zip.Close());
    TRY(scratch.Get().Close());
  }
  commands_.UpdateProgress(70);

  TRY(StartContainers(run));
  if (const Status sealed = SealArchive(scratch.Path()); !sealed) {
    return Logged("fail to generate checksum, ", sealed.error());
  }
  if (const Status renamed = scratch.RenameTo(JoinPath(folder, BaseName(archive_path))); !renamed) {
    return Logged("fail to rename zip file, ", renamed.error());
  }
  record_.Set(archive_path);
  commands_.UpdateStartProgress(100);
  commands_.UpdateProgress(100);
  return {};
}

Status HubBackups::Restore(Run& run, const std::string& archive_path, bool restore_hub_id) {
  TRY(StopContainers(run));
  commands_.UpdateProgress(30);
  commands_.UpdateStopProgress(100);

  std::string old_hub_id;
  if (!restore_hub_id) {
    const Result<WCMConf> config = WCMConf::Load();
    if (!config) return Logged("fail to read wcm.config, ", config.error());
    old_hub_id = config->HubID();
  }

  // Every name is checked before the first file is written: a restore never writes outside the
  // repository, not even elsewhere in the home.
  if (const Status checked = CheckEntryNames(archive_path); !checked) {
    return Logged(fmt::format("fail to open {} ", archive_path), checked.error());
  }
  // The disk that an archive could fill is every container's.
  const std::string repository = LoomixDir();
  const Result<uint64_t> room = [&]() -> Result<uint64_t> {
    TRY(MakeFolders(repository));
    return archive::ExtractionRoom(repository);
  }();
  if (!room) return Logged("fail to unzip ", room.error());
  std::string entry;
  if (const Status restored = RestoreRepositoryFiles(archive_path, repository, *room, entry);
      !restored) {
    return Logged(entry.empty() ? "fail to unzip " : fmt::format("fail to unzip {} ", entry),
                  restored.error());
  }
  commands_.UpdateProgress(60);
  commands_.UpdateProgress(70);

  if (!old_hub_id.empty()) {
    Result<WCMConf> config = WCMConf::Load();
    if (!config) return Logged("fail to read wcm.config, ", config.error());
    config->SetHubID(old_hub_id);
    if (const Status saved = config->Save(); !saved) {
      return Logged("fail to update wcm.config, ", saved.error());
    }
  }

  TRY(StartContainers(run));
  commands_.UpdateStartProgress(100);
  commands_.UpdateProgress(100);
  return {};
}

}  // namespace velmor::admin
