#include "devices/bluetooth/configuration.h"

#include <cstdio>

#include "base/file.h"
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

// The administration service writes the configuration folder too, so what lies at a name there is
// read only when it is a regular file, and replaced, never written through.
Result<std::string> ReadConfigFile(const std::string& path) {
  return ReadSharedFile(FolderName(path), BaseName(path), installation::kLargestSharedSettingsFile);
}

Status ReplaceBelow(const std::string& path, std::string_view content) {
  FileReplacement file =
      TRY(FileReplacement::BeginBelow(FolderName(path), BaseName(path), kConfigMode));
  TRY(file.Write(content));
  return file.Commit();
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
  if (FileExists(configuration.config.default_from)) {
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
  if (StatLink(destination).Is(kErrNotFound)) {
    return ReplaceBelow(destination, TRY(ReadFile(source)));
  }

  Object merged = TRY(
      ParseObject(destination, TRY(ReadConfigFile(destination), "cannot read {}", destination)));
  const Object shipped = TRY(ParseObject(source, TRY(ReadFile(source), "cannot read {}", source)));
  for (const auto& [key, value] : shipped) merged.try_emplace(key, value);
  return ReplaceBelow(destination, TRY(json::Encode(Value(std::move(merged)))));
}

}  // namespace velmor::ble
