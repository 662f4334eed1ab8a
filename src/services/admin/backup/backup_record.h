// Where backups lie, and the record of the last archive, "backupStat.dat" in the service's
// configuration folder: {"backupFile": its full path}. The record is loaded at the start, set by a
// successful backup, which deletes the archive recorded before, and emptied by a reset; a restore
// leaves it alone.

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/result.h"

namespace velmor::admin {

// A path in the backup folder, named by `stem`, the host's name (empty when it cannot be read),
// the local time to the second and ".zip": "loomix-hub1-20240501134507.zip".
std::string GenerateBackupFilepath();

// Thread-safe.
class BackupRecord {
 public:
  // `state_file` is the record's file; by default the installation's.
  explicit BackupRecord(std::string state_file = {});

  // Reads the record; a file that cannot be read or decoded is logged, and leaves it empty.
  void Load();

  // Opens the backup folder, made (0744) when it is missing, through no link in the home, and
  // holds it (HeldFolder): the home is the hub account's, which can put a link in place of the
  // folder at any time, and archives must never be written, served or deleted where it points.
  // Fails for a link or anything else than a folder there.
  Status OpenFolder();

  // The path of the folder that OpenFolder() opened, through which every archive is reached; fails
  // before.
  Result<std::string> Folder() const;

  // The recorded archive's base name in the backup folder; empty when none.
  std::string Filename() const;

  // Records a new archive. The one recorded before is deleted when it is another; a record that
  // cannot be written is kept in memory alone.
  void Set(std::string path);

  // Empties the record and deletes its file; the archive itself stays.
  void Reset();

  // Writes the record held in memory to its file again, or deletes the file when the record is
  // empty: a restore unpacks the file of the archive's hub over it, and must not change the record.
  void Rewrite();

 private:
  // Under the lock.
  void WriteLocked();

  std::string state_file_;
  mutable std::mutex mutex_;
  std::optional<HeldFolder> folder_;
  std::string backup_file_;
};

// The start of backups: opens the backup folder (BackupRecord::OpenFolder()), which failing stops
// the start, loads the record, and comments out the host crontab's lines of the hub image's own
// backup and restore scripts, which no longer run on a schedule; that failing is only logged.
Status BackupCmdInit(BackupRecord& record);

}  // namespace velmor::admin
