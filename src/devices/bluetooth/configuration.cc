#include "devices/bluetooth/configuration.h"

#include <cstdio>

#include "base/file.h"
#include "base/file_change.h"
#include "base/path.h"
#include "platform/installation/paths.h"
#include "value/json.h"

namespace velmor::ble {
namespace {

constexpr mode_t kConfigMode = 0644;

Result<Object> ParseObject(const std::string& path, std::string_view content) {
  Value value = TRY(json::Parse(content), "cannot read {}", path);
  const Object* object = value.IfObject();
  if (object == nullptr) return Error(fmt::format("{} holds no JSON object", path));
  return *object;
}

}  // namespace

std::string DatabaseSettings::FilePath() const { return JoinPath(path, file_name); }

Configuration::Configuration()
    : listen(ListenSettings::For(installation::kBluetoothManager, kDefaultHttpPort)),
      database{installation::DataPath("wembrel/db")},
      log(LogSettings::For("wembrel")),
      config{{installation::ConfigPath("wembrel/config"), "BleConfig%s.json"},
             installation::Path("/usr/local/lib/loomix/wembrel/config/BleConfig.json")} {}

Configuration Configuration::Load() {
  Configuration configuration;
  const std::string file = configuration.config.file.FilePath();
  // Only a regular file is merged: what else lies there could hold the start, or fill the memory.
  if (const Result<FileInfo> shipped = Stat(configuration.config.default_from);
      shipped && shipped->IsRegular()) {
    if (const Status merged = MergeShippedConfig(configuration.config.default_from, file);
        !merged) {
      fmt::print("config JSON error: {}\n", merged.error());
      std::fflush(stdout);
    }
  }
  LoadManagerSettings(file, configuration);
  return configuration;
}

Status MergeShippedConfig(const std::string& source, const std::string& destination) {
  if (!FolderExists(FolderName(destination))) return {};
  const std::string shipped_text = TRY(
      ReadRegularFile(source, installation::kLargestSharedSettingsFile), "cannot read {}", source);
  // In turn with the administration service, which changes a key of this file too.
  TRY(ModifySharedFile(
      FolderName(destination), BaseName(destination), installation::kLargestSharedSettingsFile,
      [&](const std::optional<std::string>& current) -> Result<std::string> {
        if (!current) return shipped_text;
        Object merged = TRY(ParseObject(destination, *current));
        const Object shipped = TRY(ParseObject(source, shipped_text));
        for (const auto& [key, value] : shipped) merged.try_emplace(key, value);
        return TRY(json::Encode(Value(std::move(merged))));
      },
      kConfigMode));
  return {};
}

}  // namespace velmor::ble
