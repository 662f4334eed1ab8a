#include "services/control/configuration/settings_file.h"

#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/uuid.h"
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
  return current_;
}

Status SettingsFile::Update(const std::function<void(ControlManagerConfig&)>& change) {
  const std::lock_guard lock(mutex_);
  ControlManagerConfig changed = current_;
  change(changed);
  TRY(Write(changed), "failed to save settings");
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

Result<ControlManagerConfig> SettingsFile::Read() const {
  const std::string content = TRY(ReadFile(path_));
  ControlManagerConfig settings = NewSettings();
  TRY(json::DecodeInto(TrimPrefix(content, utf8::kByteOrderMark), settings, {.first_value = true}));
  return settings;
}

Status SettingsFile::Write(const ControlManagerConfig& settings) const {
  return ReplaceFile(path_, TRY(json::Encode(settings, {.indent = " "})));
}

}  // namespace velmor::control
