#include "services/control/actions/action_backups.h"

#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/file.h"
#include "base/folder_replacement.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::control {
namespace {

constexpr std::string_view kStampLayout = "20060102150405";
constexpr std::string_view kUploadPrefix = "RESTORE";
constexpr std::string_view kUploadExtension = ".zip";
constexpr mode_t kArchiveMode = 0666;
constexpr int kKeepingNamesTried = 3;  // Those of as many seconds in a row.

// The name of the uploaded archive of a restore, which a kill may have left.
bool IsUploadName(std::string_view name) {
  if (!ConsumePrefix(name, kUploadPrefix) || !ConsumePrefix(name, "-")) return false;
  if (!name.ends_with(kUploadExtension)) return false;
  name.remove_suffix(kUploadExtension.size());
  return name.size() == kStampLayout.size() && IsAllDigits(name);
}

Duration UntilNextSecond() { return 1s - Duration(Time::Now().Nanosecond()); }

}  // namespace

ActionBackups::ActionBackups(const ActionManagerConfig& config, const ActionStore& actions,
                             ActionClient manager)
    : actions_folder_(config.actions_dir),
      backup_folder_(config.backup_dir),
      actions_(actions),
      manager_(std::move(manager)) {}

Result<std::string> ActionBackups::Backup() {
  const std::lock_guard lock(mutex_);
  return Logged(WriteArchive(".zip", Placing::kReplacing));
}

Status ActionBackups::Restore(std::string_view zip) {
  const std::lock_guard lock(mutex_);
  const std::unique_lock held = actions_.HoldManyChanges();
  const std::string kept = TRY(Logged(KeepActions()));
  log::Info("Create backup {} before restore.", kept);

  const std::string upload = StampedPath(kUploadPrefix, kUploadExtension);
  Status restored = WriteChargedFile(upload, zip, kArchiveMode);
  if (restored) restored = ReplaceActions(upload);
  Logged(RemoveAll(upload)).Ignore();  // The outcome is that of the restore.

  if (!restored) {
    log::With("path", upload)
        .With("error", restored.error())
        .Error("Failed to restore from file[{}]. err:{}", upload, restored.error());
    return restored;
  }
  LogRestoredActions();
  // The actions are in place, and a restore that fails leaves the folder as it was; so a manager
  // that kept its caches is only logged.
  manager_.AnnounceChange().Ignore();
  return {};
}

void ActionBackups::RemoveLeftovers() const {
  Status removed = FolderReplacement::RemoveLeftovers(actions_folder_);
  for (const FolderEntry& entry : ListFolder(backup_folder_).value_or(std::vector<FolderEntry>())) {
    if (!IsUploadName(entry.name) || entry.IsFolder()) continue;
    if (Status upload = Remove(entry.path); !upload && removed) removed = std::move(upload);
  }
  if (!removed) log::Warn("Unable to remove what an earlier restore left: {}", removed.error());
}

std::string ActionBackups::StampedPath(std::string_view prefix, std::string_view extension) const {
  const std::string stamp = FormatTime(Time::Now().Local(), kStampLayout);
  return JoinPath(backup_folder_, fmt::format("{}-{}{}", prefix, stamp, extension));
}

// The archive that a restore keeps is the only copy of the actions that it replaces, so it never
// takes the place of an earlier one. Its name tells only the second: a name taken by a restore a
// moment before, or in the hour that the clock repeats when summer time ends, gives way to the
// next second's.
Result<std::string> ActionBackups::KeepActions() const {
  for (int tried = 1;; ++tried) {
    Result<std::string> kept = WriteArchive(".bak", Placing::kNew);
    if (!kept.Is(kErrExists) || tried == kKeepingNamesTried) return kept;
    Context().Sleep(UntilNextSecond()).Ignore();  // Nothing ends a context of its own.
  }
}

Result<std::string> ActionBackups::WriteArchive(std::string_view extension, Placing placing) const {
  TRY(MakeFolders(actions_folder_));
  TRY(MakeFolders(backup_folder_));

  std::string path = StampedPath("ACT", extension);
  FileReplacement file = TRY(FileReplacement::Begin(path, kArchiveMode));
  // Whatever else lies in the folder, written there by hand or by an action, is no action to keep.
  TRY(archive::Compress(file, actions_folder_, [](std::string_view entry, std::string_view why) {
    log::Warn("Entry left out of the archive: {} ({})", entry, why);
  }));
  TRY(placing == Placing::kNew ? file.CommitNew() : file.Commit());
  return path;
}

Status ActionBackups::ReplaceActions(const std::string& archive_path) const {
  FolderReplacement folder = TRY(FolderReplacement::Begin(actions_folder_));
  // An archive may expand far beyond its size; the disk that it would fill is every daemon's.
  TRY(archive::ExtractZip(archive_path, folder.Path(),
                          {.make_parents = false,
                           .keep_file_modes = false,
                           .size_limit = TRY(archive::ExtractionRoom(folder.Path()))}));
  // Every later listing, and every run, would stumble on an action that cannot be read back.
  TRY(CheckActionFiles(folder.Path()));
  return folder.Commit();
}

void ActionBackups::LogRestoredActions() const {
  const Result<TextList> ids = actions_.GetIds();
  if (!ids) {
    log::Info("Success to restore actions.");
  } else if (!ids->empty()) {
    log::Info("Success to restore actions[{}].", Join(*ids, " "));
  }
}

}  // namespace velmor::control
