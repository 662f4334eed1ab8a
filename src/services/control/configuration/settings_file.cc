#include "services/control/configuration/settings_file.h"

#include "base/file.h"
#include "base/file_change.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "platform/installation/paths.h"
#include "value/json.h"

namespace velmor::control {
namespace {

ControlManagerConfig NewSettings() {
  return {.server_id = Uuid::Random().ToString(), .maintenance = kDefaultMaintenance};
}

}  // namespace

Status SettingsFile::Init() {
  const std::lock_guard lock(mutex_);
  current_ = TRY(LoadOrCreate(), "failed to init from {}", path_);
  return {};
}

ControlManagerConfig SettingsFile::Get() const {
  const std::lock_guard lock(mutex_);
  Refresh();
  return current_;
}

void SettingsFile::Refresh() const {
  const Result<FileInfo> info = Stat(path_);
  if (!info) return;
  const Stamp stamp{info->device, info->inode, info->size, info->modified};
  if (stamp == read_stamp_) return;
  Result<ControlManagerConfig> read = Read();
  if (!read) return;
  current_ = *std::move(read);
  read_stamp_ = stamp;
}

Status SettingsFile::Update(const std::function<void(ControlManagerConfig&)>& change) {
  const std::lock_guard lock(mutex_);
  // What the file holds at the time of writing, so that the administration service's change of
  // the hub's identity or coordinator, made since this program read the file, is not undone.
  TRY(ModifySharedFile(FolderName(path_), BaseName(path_), installation::kLargestSharedSettingsFile,
                       [&](std::optional<std::string> content) -> Result<std::string> {
                         ControlManagerConfig changed = content ? TRY(Decode(*content)) : current_;
                         change(changed);
                         return TRY(json::Encode(changed, {.indent = " "}));
                       }),
      "failed to save settings");
  read_stamp_.reset();
  current_ = TRY(Read(), "failed to reload settings");
  return {};
}

Result<ControlManagerConfig> SettingsFile::LoadOrCreate() const {
  if (FileExists(path_)) {
    Result<ControlManagerConfig> stored = Read();
    if (!stored.Is(json::kErrEmpty)) return stored;
    TRY(CopyFile(path_, path_ + ".bak"));
  }

  ControlManagerConfig settings = NewSettings();
  TRY(Write(settings));
  return settings;
}

// The administration service writes this file's folder too: what lies at its name is read only when
// it is a regular file, and is replaced, never written through.
Result<ControlManagerConfig> SettingsFile::Read() const {
  const std::string content = TRY(
      ReadSharedFile(FolderName(path_), BaseName(path_), installation::kLargestSharedSettingsFile));
  return Decode(content);
}

Result<ControlManagerConfig> SettingsFile::Decode(std::string_view content) const {
  ControlManagerConfig settings = NewSettings();
  TRY(json::DecodeInto(TrimPrefix(content, utf8::kByteOrderMark), settings, {.first_value = true}));
  return settings;
}

Status SettingsFile::Write(const ControlManagerConfig& settings) const {
  const std::string content = TRY(json::Encode(settings, {.indent = " "}));
  FileReplacement file = TRY(FileReplacement::BeginBelow(FolderName(path_), BaseName(path_)));
  TRY(file.Write(content));
  return file.Commit();
}

}  // namespace velmor::control
